// Compressor: feed-forward, look-ahead; level in units of the threshold,
// target gain 1 / (1 + (level - 1) ratio) above it, attack/release smoothing,
// out = delayed(x / threshold) * outGain * gain.
#pragma once

#include <cstdint>

#include "synth/units/constants.h"
#include "synth/units/numeric.h"
#include "synth/units/stereo_pair.h"

namespace orvo {

struct Compressor {
  int32_t mode;      // bit 0 RMS, bit 1 stereo, bit 2 off
  int32_t lastMode;
  float invThreshold;
  float ratio;
  float outGain;
  float attack;
  float release;
  int32_t lookahead;
  int32_t delayPos;
  float gainLeft;
  float gainRight;
  float peakLeft;
  float peakRight;
  int32_t rmsPos;
  float rmsSumLeft;
  float rmsSumRight;
  float delayLine[kCompressorDelayFrames * 2];
  float rmsWindow[kCompressorRmsLength * 2];
};

// Every field: settings 0 in stereo peak mode, lines and detectors cleared.
void init(Compressor& comp);
// Clears the look-ahead line and the detectors, gains back to unity; settings
// and the detector mode stay.
void reset(Compressor& comp);
bool stateFinite(const Compressor& comp);
// params: mode, link, auto gain, lookahead, threshold, ratio, attack, release, out gain
void set(Compressor& comp, const float* params);
void render(Compressor& comp, float* stereo, int frames);

inline constexpr int32_t kCompressorModeRms = 1;
inline constexpr int32_t kCompressorModeStereo = 2;
inline constexpr int32_t kCompressorModeOff = 4;

// One detector mode (mode AND 3) a frame at a time, the running values in
// locals: the render above, and a chain that runs the compressor in the loop
// of the units before it. Both sides in one pass: the detector's recursion
// and the two smoothed gains run side by side as stereo pairs. Levels are in
// units of the threshold; a linked detector gives both sides the level of
// the mean.
template <int32_t Mode>
struct CompressorPass {
  static constexpr bool kRms = (Mode & kCompressorModeRms) != 0;
  static constexpr bool kStereo = (Mode & kCompressorModeStereo) != 0;
  static constexpr float kPeakDecay = 0.9998f;
  static constexpr float kRmsNorm = 0.0110485433f;  // 1 / sqrt(8192)
  static constexpr int32_t kRmsMask = kCompressorRmsLength - 1;

  float inv;
  StereoPair ratio, attack, release, outGain;
  int32_t lookahead;
  float* line;
  float* window;
  int32_t linePos, rmsPos;
  StereoPair peak, sum;
  float monoPeak, monoSum;
  StereoPair g;
  bool attackFirst;

  explicit CompressorPass(Compressor& c)
      : inv(c.invThreshold),
        ratio(pairOf(c.ratio)),
        attack(pairOf(c.attack)),
        release(pairOf(c.release)),
        outGain(pairOf(c.outGain)),
        lookahead(c.lookahead),
        line(c.delayLine),
        window(c.rmsWindow),
        linePos(c.delayPos),
        rmsPos(c.rmsPos),
        peak{c.peakLeft, c.peakRight},
        sum{c.rmsSumLeft, c.rmsSumRight},
        monoPeak(c.peakLeft),
        monoSum(c.rmsSumLeft),
        g{c.gainLeft, c.gainRight},
        attackFirst(attackLarger(c)) {}

  void store(Compressor& c) const {
    c.delayPos = linePos;
    c.rmsPos = rmsPos;
    storeRecursions(c, peak, sum, monoPeak, monoSum, g);
  }

  // The detector's state (the pairs for a stereo one, the single values for
  // a linked one) and the gains.
  static void storeRecursions(Compressor& c, StereoPair peak, StereoPair sum, float monoPeak, float monoSum,
                              StereoPair g) {
    if constexpr (kStereo) {
      c.peakLeft = peak[0], c.peakRight = peak[1];
      c.rmsSumLeft = sum[0], c.rmsSumRight = sum[1];
    } else {
      c.peakLeft = monoPeak;
      c.rmsSumLeft = monoSum;
    }
    c.gainLeft = g[0], c.gainRight = g[1];
  }

  // The running sum of squares can end a hair below zero after a loud
  // passage (float rounding of the subtractions); read that as silence
  // rather than letting the square root turn the gain into NaN for good.
  static StereoPair rootOfSum(StereoPair s) { return sqrtPair(selectPair(s > 0.0f, s, pairOf(0.0f))); }

  // The detector's recursion on one frame's input, giving the level
  // against the threshold (1 / threshold in inv). Its input is the square
  // entering the RMS window and the one leaving it, or the peak detector's
  // |x| (leaving unused); a linked detector reads lane 0 of both.
  static StereoPair detect(StereoPair& peak, StereoPair& sum, float& monoPeak, float& monoSum, StereoPair in,
                           StereoPair leaving, float inv) {
    if constexpr (kStereo && kRms) {
      sum = sum - leaving + in;
      return rootOfSum(sum) * kRmsNorm * inv;
    } else if constexpr (kStereo) {
      peak = maxPair(peak * kPeakDecay + denormalOffset, in);
      return peak * inv;
    } else if constexpr (kRms) {
      monoSum = monoSum - leaving[0] + in[0];
      return rootOfSum(pairOf(monoSum)) * kRmsNorm * inv;
    } else {
      const float decayed = monoPeak * kPeakDecay + denormalOffset;
      monoPeak = decayed < in[0] ? in[0] : decayed;
      return pairOf(monoPeak * inv);
    }
  }

  StereoPair step(StereoPair x) {
    StereoPair level;
    if constexpr (kStereo && kRms) {
      const StereoPair v = x + denormalOffset;
      const StereoPair sq = v * v;
      level = detect(peak, sum, monoPeak, monoSum, sq, loadPair(window + 2 * rmsPos), inv);
      storePair(window + 2 * rmsPos, sq);
      rmsPos = (rmsPos + 1) & kRmsMask;
    } else if constexpr (kStereo) {
      level = detect(peak, sum, monoPeak, monoSum, absPair(x), pairOf(0.0f), inv);
    } else if constexpr (kRms) {
      const float m = (x[0] + x[1]) * 0.5f + denormalOffset;
      const float sq = m * m;
      level = detect(peak, sum, monoPeak, monoSum, pairOf(sq), pairOf(window[rmsPos]), inv);
      window[rmsPos] = sq;
      rmsPos = (rmsPos + 1) & kRmsMask;
    } else {
      const float m = (x[0] + x[1]) * 0.5f;
      level = detect(peak, sum, monoPeak, monoSum, pairOf(std::fabs(m)), pairOf(0.0f), inv);
    }
    const StereoPair d = loadPair(line + 2 * linePos);
    storePair(line + 2 * linePos, x * inv);
    linePos = linePos + 1;
    if (linePos > lookahead) linePos = 0;
    g = smooth(g, target(level, ratio), attack, release, attackFirst);
    return (d * outGain) * g;
  }

  // The gain law, without a branch: the level may fall on either side of 1
  // frame by frame. V: a stereo pair, or several frames' pairs as one vector.
  template <class V>
  static V target(V level, V ratio) {
    const V one = V{} + 1.0f;
    return level < 1.0f ? one : one / (one + (level - 1.0f) * ratio);
  }

  // g + (target < g ? attack : release) (target - g). Both coefficients are
  // positive and rounding keeps order, so where attack >= release the step
  // taken is exactly the lesser of the two products, elsewhere the greater:
  // a minimum or maximum in place of the comparison and the choice.
  static bool attackLarger(const Compressor& c) { return !(c.attack < c.release); }
  static StereoPair smooth(StereoPair g, StereoPair target, StereoPair attack, StereoPair release, bool attackFirst) {
    const StereoPair d = target - g;
    const StereoPair a = attack * d, r = release * d;
    return g + (attackFirst ? selectPair(r < a, r, a) : selectPair(a < r, r, a));
  }
};

// A block in two passes, where its input is ready before it: first what
// each frame gives from its input alone (prepareInputs), then the recursions
// frame by frame (compressBlock), with the samples of CompressorPass. The
// detector's inputs are made four frames at a time; the second pass keeps
// only the detector's recursion, the gain law and the smoothed gain.
struct CompressorInputs {
  float detector[2 * maxBlockFrames];  // peak: |mean| or |x| per side; RMS: the squares
  float leaving[2 * maxBlockFrames];   // RMS: the squares leaving the window
  float delayed[2 * maxBlockFrames];   // the look-ahead line's output times the out gain
};

// The detector's inputs (per frame for a linked detector, per side for a
// stereo one) and the delayed frames; writes the block into the look-ahead
// line and the RMS window and moves their positions on. Not for mode off.
void prepareInputs(Compressor& comp, const float* stereo, int frames, CompressorInputs& in);

// The recursions of a block whose inputs prepareInputs has made, each
// frame's output through then(x) into out: the samples of CompressorPass.
// Four frames at a time in three stages a group of four apart: the
// detector's recursion and the gain law on one group, the smoothed gain on
// the one before, then(x) on the one before that, so that each stage's chain
// overlaps the others' without waiting for them.
template <int32_t Mode, class Then>
void compressBlock(Compressor& c, const CompressorInputs& in, float* out, int frames, Then&& then) {
  using Pass = CompressorPass<Mode>;
  typedef float Frames __attribute__((vector_size(16)));  // two frames' pairs
  const auto pairAt = [](Frames v, int k) { return k == 0 ? __builtin_shufflevector(v, v, 0, 1) : __builtin_shufflevector(v, v, 2, 3); };
  const auto framesOf = [](StereoPair a, StereoPair b) { return Frames(__builtin_shufflevector(a, b, 0, 1, 2, 3)); };
  const float inv = c.invThreshold;
  const StereoPair attack = pairOf(c.attack), release = pairOf(c.release);
  const Frames ratio = Frames{} + c.ratio;
  StereoPair peak{c.peakLeft, c.peakRight}, sum{c.rmsSumLeft, c.rmsSumRight};
  float monoPeak = c.peakLeft, monoSum = c.rmsSumLeft;
  StereoPair g{c.gainLeft, c.gainRight};
  const bool attackFirst = Pass::attackLarger(c);
  const auto level = [&](int i) {
    if constexpr (Pass::kStereo) {
      return Pass::detect(peak, sum, monoPeak, monoSum, loadPair(in.detector + 2 * i),
                          Pass::kRms ? loadPair(in.leaving + 2 * i) : pairOf(0.0f), inv);
    } else {
      return Pass::detect(peak, sum, monoPeak, monoSum, pairOf(in.detector[i]),
                          pairOf(Pass::kRms ? in.leaving[i] : 0.0f), inv);
    }
  };
  // Group i's target gains, two frames a value.
  struct Two {
    Frames a, b;
  };
  const auto targets = [&](int i) {
    StereoPair l[4];
    for (int j = 0; j < 4; ++j) l[j] = level(i + j);
    return Two{Pass::target(framesOf(l[0], l[1]), ratio), Pass::target(framesOf(l[2], l[3]), ratio)};
  };
  // Group i's delayed frames times their smoothed gains.
  const auto gains = [&](int i, const Two& t) {
    StereoPair y[4];
    for (int j = 0; j < 4; ++j) {
      g = Pass::smooth(g, pairAt(j < 2 ? t.a : t.b, j % 2), attack, release, attackFirst);
      y[j] = loadPair(in.delayed + 2 * (i + j)) * g;
    }
    return Two{framesOf(y[0], y[1]), framesOf(y[2], y[3])};
  };
  const auto finish = [&](int i, const Two& y) {
    for (int j = 0; j < 4; ++j) storePair(out + 2 * (i + j), then(pairAt(j < 2 ? y.a : y.b, j % 2)));
  };
  const int groups = frames / 4;
  Two t1{}, y2{};  // the targets of the group one behind, the gained frames of the one two behind
  for (int k = 0; k < groups + 2; ++k) {
    const Two t0 = k < groups ? targets(4 * k) : Two{};
    const Two y1 = k >= 1 && k <= groups ? gains(4 * (k - 1), t1) : Two{};
    if (k >= 2) finish(4 * (k - 2), y2);
    t1 = t0, y2 = y1;
  }
  for (int i = 4 * groups; i < frames; ++i) {
    g = Pass::smooth(g, Pass::target(level(i), pairOf(c.ratio)), attack, release, attackFirst);
    storePair(out + 2 * i, then(loadPair(in.delayed + 2 * i) * g));
  }
  Pass::storeRecursions(c, peak, sum, monoPeak, monoSum, g);
}

}  // namespace orvo
