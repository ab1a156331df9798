#include "orvo/loudness_meter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#if defined(__SSE2_MATH__) || defined(_M_X64)
#include <xmmintrin.h>
#define ORVO_METER_FTZ 1
#endif

namespace orvo::tool {

namespace {

typedef double Pair __attribute__((vector_size(16)));  // left, right

inline Pair pairOf(double x) { return Pair{x, x}; }

}  // namespace

LoudnessMeter::LoudnessMeter(int32_t sampleRate) {
  const double rate = static_cast<double>(sampleRate);
  // The high shelf, then the high pass, multiplied into one fourth-order
  // filter, with libebur128's constants and in its order of operations.
  double f0 = 1681.974450955533;
  const double gain = 3.999843853973347;
  double q = 0.7071752369554196;
  double k = std::tan(M_PI * f0 / rate);
  const double vh = std::pow(10.0, gain / 20.0);
  const double vb = std::pow(vh, 0.4996667741545416);
  double pb[3] = {0.0, 0.0, 0.0};
  double pa[3] = {1.0, 0.0, 0.0};
  const double rb[3] = {1.0, -2.0, 1.0};
  double ra[3] = {1.0, 0.0, 0.0};
  const double a0 = 1.0 + k / q + k * k;
  pb[0] = (vh + vb * k / q + k * k) / a0;
  pb[1] = 2.0 * (k * k - vh) / a0;
  pb[2] = (vh - vb * k / q + k * k) / a0;
  pa[1] = 2.0 * (k * k - 1.0) / a0;
  pa[2] = (1.0 - k / q + k * k) / a0;
  f0 = 38.13547087602444;
  q = 0.5003270373238773;
  k = std::tan(M_PI * f0 / rate);
  ra[1] = 2.0 * (k * k - 1.0) / (1.0 + k / q + k * k);
  ra[2] = (1.0 - k / q + k * k) / (1.0 + k / q + k * k);
  b_[0] = pb[0] * rb[0];
  b_[1] = pb[0] * rb[1] + pb[1] * rb[0];
  b_[2] = pb[0] * rb[2] + pb[1] * rb[1] + pb[2] * rb[0];
  b_[3] = pb[1] * rb[2] + pb[2] * rb[1];
  b_[4] = pb[2] * rb[2];
  a_[0] = pa[0] * ra[0];
  a_[1] = pa[0] * ra[1] + pa[1] * ra[0];
  a_[2] = pa[0] * ra[2] + pa[1] * ra[1] + pa[2] * ra[0];
  a_[3] = pa[1] * ra[2] + pa[2] * ra[1];
  a_[4] = pa[2] * ra[2];

  const auto r = static_cast<unsigned long>(sampleRate);
  segmentFrames_ = (r + 5) / 10;
  // The ring holds 400 ms rounded up to whole segments.
  size_t ringFrames = r * 400 / 1000;
  if (ringFrames % segmentFrames_ != 0) ringFrames = ringFrames + segmentFrames_ - ringFrames % segmentFrames_;
  ringSegments_ = ringFrames / segmentFrames_;
  absoluteGate_ = std::pow(10.0, (-70.0 + 0.691) / 10.0);
  relativeGateFactor_ = std::pow(10.0, -10.0 / 10.0);

  for (auto& v : v_) v[0] = v[1] = 0.0;
  history_.assign(2 * kHistory * segmentFrames_, 0.0);
  filled_ = 0;
  needed_ = 4 * segmentFrames_;
  segments_ = 0;
  pendingCount_ = 0;
  blocks_.reserve(1024);
}

void LoudnessMeter::add(const int16_t* stereo, size_t frames) { addFrames(stereo, frames, 32768.0); }

void LoudnessMeter::add(const float* stereo, size_t frames) { addFrames(stereo, frames, 1.0); }

template <class Sample>
void LoudnessMeter::addFrames(const Sample* stereo, size_t frames, double scale) {
  while (frames > 0) {
    // The first block takes four segments in one piece, the others one each;
    // the four first segments lie one after the other in the history.
    const size_t n = std::min(frames, needed_);
    double* out = segment(segments_) + 2 * filled_;
    filter(stereo, n, scale, out);
    // Each block's sums take the same squares: made once, outside the
    // filter's flush mode, as the library makes them.
    for (size_t i = 0; i < 2 * n; ++i) out[i] = out[i] * out[i];
    stereo += 2 * n;
    frames -= n;
    filled_ += n;
    needed_ -= n;
    if (needed_ == 0) {
      segments_ += filled_ / segmentFrames_;
      filled_ = 0;
      needed_ = segmentFrames_;
      segmentDone();
    }
  }
}

// Both sides' recursions in one, in the order of libebur128's expression
// (x / scale - a1 v1 - a2 v2 - a3 v3 - a4 v4 left to right). The scales are
// powers of two, so multiplying by the reciprocal is the quotient exactly.
template <class Sample>
void LoudnessMeter::filter(const Sample* stereo, size_t frames, double scale, double* out) {
#ifdef ORVO_METER_FTZ
  // Results below the normal range are flushed to zero, as libebur128 has it.
  const unsigned int csr = _mm_getcsr();
  _mm_setcsr(csr | _MM_FLUSH_ZERO_ON);
#endif
  const Pair a1 = pairOf(a_[1]), a2 = pairOf(a_[2]), a3 = pairOf(a_[3]), a4 = pairOf(a_[4]);
  const Pair b0 = pairOf(b_[0]), b1 = pairOf(b_[1]), b2 = pairOf(b_[2]), b3 = pairOf(b_[3]), b4 = pairOf(b_[4]);
  const Pair unit = pairOf(1.0 / scale);
  Pair v1 = {v_[1][0], v_[1][1]}, v2 = {v_[2][0], v_[2][1]};
  Pair v3 = {v_[3][0], v_[3][1]}, v4 = {v_[4][0], v_[4][1]};
  for (size_t i = 0; i < frames; ++i) {
    const Pair x = Pair{static_cast<double>(stereo[2 * i]), static_cast<double>(stereo[2 * i + 1])} * unit;
    const Pair v0 = x - a1 * v1 - a2 * v2 - a3 * v3 - a4 * v4;
    const Pair y = b0 * v0 + b1 * v1 + b2 * v2 + b3 * v3 + b4 * v4;
    out[2 * i] = y[0];
    out[2 * i + 1] = y[1];
    v4 = v3;
    v3 = v2;
    v2 = v1;
    v1 = v0;
  }
#ifndef ORVO_METER_FTZ
  // Without the flush mode the states are flushed by hand after each piece.
  const auto flush = [](Pair v) {
    for (int s = 0; s < 2; ++s) v[s] = std::fabs(v[s]) < DBL_MIN ? 0.0 : v[s];
    return v;
  };
  v4 = flush(v4), v3 = flush(v3), v2 = flush(v2), v1 = flush(v1);
#endif
  const Pair* states[5] = {nullptr, &v1, &v2, &v3, &v4};
  for (int k = 1; k < 5; ++k) {
    v_[k][0] = (*states[k])[0];
    v_[k][1] = (*states[k])[1];
  }
#ifdef ORVO_METER_FTZ
  _mm_setcsr(csr);
#endif
}

void LoudnessMeter::segmentDone() {
  pending_[pendingCount_++] = segments_ - 1;
  // The history holds what four pending blocks read and no more.
  if (pendingCount_ == kBatch) gatePending();
}

// Each block's energy: per side one sum of squares over its four segments,
// taken in the order of their places in libebur128's ring (the segment that
// ends the block is in place (its number mod the ring's segments), and a
// block's sum runs over the places in increasing order). The pending blocks'
// sums are independent and run side by side.
void LoudnessMeter::gatePending() {
  const double* lists[kBatch][4];
  for (int b = 0; b < kBatch; ++b) {
    const uint64_t last = pending_[std::min(b, pendingCount_ - 1)];
    uint64_t order[4] = {last - 3, last - 2, last - 1, last};
    std::sort(order, order + 4, [&](uint64_t x, uint64_t y) { return x % ringSegments_ < y % ringSegments_; });
    for (int j = 0; j < 4; ++j) lists[b][j] = segment(order[j]);
  }
  Pair sums[kBatch] = {};
  for (int j = 0; j < 4; ++j) {
    const double* p0 = lists[0][j];
    const double* p1 = lists[1][j];
    const double* p2 = lists[2][j];
    const double* p3 = lists[3][j];
    for (size_t i = 0; i < 2 * segmentFrames_; i += 2) {
      sums[0] = sums[0] + Pair{p0[i], p0[i + 1]};
      sums[1] = sums[1] + Pair{p1[i], p1[i + 1]};
      sums[2] = sums[2] + Pair{p2[i], p2[i + 1]};
      sums[3] = sums[3] + Pair{p3[i], p3[i + 1]};
    }
  }
  for (int b = 0; b < pendingCount_; ++b) {
    double sum = 0.0;
    sum += sums[b][0];
    sum += sums[b][1];
    sum /= static_cast<double>(4 * segmentFrames_);
    if (sum >= absoluteGate_) blocks_.push_back(sum);
  }
  pendingCount_ = 0;
}

double LoudnessMeter::integrated() {
  if (pendingCount_ > 0) gatePending();
  if (blocks_.empty()) return -HUGE_VAL;
  double threshold = 0.0;
  for (const double z : blocks_) threshold += z;
  threshold /= static_cast<double>(blocks_.size());
  threshold *= relativeGateFactor_;
  double gated = 0.0;
  size_t count = 0;
  for (const double z : blocks_) {
    if (z >= threshold) {
      ++count;
      gated += z;
    }
  }
  if (count == 0) return -HUGE_VAL;
  gated /= static_cast<double>(count);
  return 10 * (std::log(gated) / std::log(10.0)) - 0.691;
}

}  // namespace orvo::tool
