// Integrated loudness (EBU R128, ITU-R BS.1770) of a stereo stream, exactly
// the double that libebur128 1.2 gives in its mode I for the same frames,
// at a fraction of its cost.
//
// Each side runs through the K-weighting filter, one fourth-order recursion
//   v[n] = x[n] - a1 v[n-1] - a2 v[n-2] - a3 v[n-3] - a4 v[n-4]
//   y[n] = b0 v[n] + b1 v[n-1] + b2 v[n-2] + b3 v[n-3] + b4 v[n-4]
// in double with results below the normal range flushed to zero. Every 100 ms
// (a segment) the last four segments form a gating block whose energy is
//   z = (sum of y_L^2 + sum of y_R^2) / frames in a block,
// each sum in one sequence in the order libebur128 keeps the samples in its
// ring. Blocks above -70 LUFS are kept; the result is the mean of those at
// most 10 LU below their own mean, as 10 log10(z) - 0.691.
//
// Where the time goes: the two sides' recursions run as one in a vector with
// the states in registers, and four gating blocks are summed side by side
// (their sums are independent), four segments after the fact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvo::tool {

class LoudnessMeter {
 public:
  explicit LoudnessMeter(int32_t sampleRate);

  // Interleaved stereo frames: 16-bit (full scale 32768) or float (full
  // scale 1). The stream may arrive in pieces of any size.
  void add(const int16_t* stereo, size_t frames);
  void add(const float* stereo, size_t frames);

  // LUFS of everything added so far, -inf when no block passes the gates.
  double integrated();

 private:
  template <class Sample>
  void addFrames(const Sample* stereo, size_t frames, double scale);
  template <class Sample>
  void filter(const Sample* stereo, size_t frames, double scale, double* out);
  void segmentDone();
  void gatePending();
  double* segment(uint64_t s) { return history_.data() + 2 * (s % kHistory) * segmentFrames_; }

  // Segments kept: the four blocks summed together reach seven back, and the
  // one being filled is the eighth.
  static constexpr uint64_t kHistory = 8;
  static constexpr int kBatch = 4;

  // settings
  double b_[5];
  double a_[5];
  size_t segmentFrames_;  // 100 ms, rounded
  uint64_t ringSegments_;  // segments in libebur128's ring, which orders the sums
  double absoluteGate_;
  double relativeGateFactor_;
  // running state
  double v_[5][2];  // filter states per side, v_[k] = v[n-k]
  std::vector<double> history_;  // kHistory segments of the filtered frames, squared
  size_t filled_;  // frames of the segment being filled
  size_t needed_;  // frames until the next block: four segments first, then one
  uint64_t segments_;  // segments completed
  uint64_t pending_[kBatch];  // last segments of the blocks not summed yet
  int pendingCount_;
  std::vector<double> blocks_;  // energies of the blocks above the absolute gate, in order
};

}  // namespace orvo::tool
