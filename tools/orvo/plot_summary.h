// What a picture of a tune shows, gathered while the audio streams past, so
// that a long tune needs no more memory than its summary:
//
// - per side and per bin of kBinFrames frames: lowest and highest sample,
//   sum of squares (RMS = sqrt(sum / frames)) and the samples at the clamp,
//   that is |round(x * 32768)| >= 32600, where the 16-bit output clamps;
// - every kLoudnessHopFrames frames the momentary (400 ms) and short-term
//   (3 s) loudness of EBU R128 in LUFS, and at the end the integrated value;
// - every kSpectrumHop frames the spectrum of the mono mix (L + R) / 2 over a
//   Hann window of kSpectrumSize frames, in kSpectrumBands bands spaced
//   evenly in log frequency from kLowestBandHz to the Nyquist frequency (at
//   most 20 kHz), each the mean power of its FFT bins in dB relative to a
//   full-scale sine.
//
// And, for a module, the notes and program changes the sequencer sent, by
// channel, with the frame they took effect at, and the bar lines.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvo::tool {

inline constexpr uint32_t kBinFrames = 256;
inline constexpr uint32_t kLoudnessHopFrames = 16 * kBinFrames;
inline constexpr uint32_t kSpectrumSize = 2048;
inline constexpr uint32_t kSpectrumHop = 1024;
inline constexpr int kSpectrumBands = 120;
inline constexpr double kLowestBandHz = 30.0;
inline constexpr int kClampLevel = 32600;
static_assert(kLoudnessHopFrames % kBinFrames == 0 && kSpectrumHop % kBinFrames == 0);

struct SideBin {
  float low = 0.0f, high = 0.0f;
  double sumSquares = 0.0;
  uint32_t clamped = 0;
};

struct RollNote {
  int channel, note, velocity;
  uint64_t start, end;  // frames
};

struct RollProgram {
  int channel, program;
  uint64_t frame;
};

struct TuneSummary {
  int32_t rate = 44100;
  uint64_t frames = 0;
  std::array<std::vector<SideBin>, 2> bins;
  std::array<float, 2> peak{};
  std::array<uint64_t, 2> clamped{};
  std::vector<float> momentary, shortTerm;  // LUFS, -inf when silent
  double integrated = -HUGE_VAL;
  std::vector<float> spectrum;              // kSpectrumBands values per hop
  // Notes, programs and bars: only for a module.
  bool hasEvents = false;
  std::vector<RollNote> notes;
  std::vector<RollProgram> programs;
  std::vector<uint64_t> bars;               // frame of each bar line, bar 1 first
};

// Gathers a summary from streamed audio.
class SummaryBuilder {
 public:
  explicit SummaryBuilder(int32_t rate);
  ~SummaryBuilder();
  SummaryBuilder(const SummaryBuilder&) = delete;
  SummaryBuilder& operator=(const SummaryBuilder&) = delete;

  void add(const float* stereo, uint32_t frames);
  // Ends the last partial bin and hop; the summary is complete after this.
  TuneSummary& finish();
  TuneSummary& summary() { return summary_; }

 private:
  struct Analysis;
  void closeBin();
  TuneSummary summary_;
  SideBin current_[2];
  uint32_t inBin_ = 0;
  std::unique_ptr<Analysis> analysis_;
};

// The band edges in Hz: kSpectrumBands + 1 values.
std::vector<double> bandEdges(int32_t rate);

}  // namespace orvo::tool
