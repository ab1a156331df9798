// Compressor: feed-forward, look-ahead; level in units of the threshold,
// target gain 1 / (1 + (level - 1) ratio) above it, attack/release smoothing,
// out = delayed(x / threshold) * outGain * gain.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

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

// For compressFrames: the frames go out as the compressor leaves them.
struct Unchanged {
  StereoPair operator()(StereoPair x) const { return x; }
};

// A block with the samples of CompressorPass, where each frame's input is
// front(i) (called once a frame, in order) and its output goes through
// then(x) into out. Four frames at a time in four stages a group of four
// apart: front on one group; the detector and the gain law on the one
// before; the smoothed gain and the look-ahead line on the one before that;
// then on the one before that. So each stage's chain of dependent operations
// overlaps the others' without waiting for them. The recursions run frame by
// frame; what a frame needs apart from them (the detector's input, the RMS
// window, the gain law, the look-ahead line) runs for four at once, where
// neither the line nor the window wraps inside them, and frame by frame
// elsewhere. Out may be where front reads: each group is written after it
// has been read.
template <int32_t Mode, class Front, class Then>
void compressFrames(Compressor& c, float* out, int frames, Front&& front, Then&& then) {
  using Pass = CompressorPass<Mode>;
  typedef float Frames __attribute__((vector_size(16)));  // two frames' pairs
  struct Group {
    Frames a, b;
  };
  const auto framesOf = [](StereoPair x, StereoPair y) { return Frames(__builtin_shufflevector(x, y, 0, 1, 2, 3)); };
  const auto first = [](Frames v) { return StereoPair(__builtin_shufflevector(v, v, 0, 1)); };
  const auto second = [](Frames v) { return StereoPair(__builtin_shufflevector(v, v, 2, 3)); };
  const auto absFrames = [](Frames v) {
    typedef int32_t Bits __attribute__((vector_size(16)));
    return reinterpret_cast<Frames>(reinterpret_cast<Bits>(v) & 0x7FFFFFFF);
  };
  Pass comp(c);
  const float inv = comp.inv;
  const Frames invs = Frames{} + inv, outGain = Frames{} + c.outGain, ratio = Frames{} + c.ratio;
  const auto inputs = [&](int i) {
    StereoPair x[4];
    for (int j = 0; j < 4; ++j) x[j] = front(i + j);
    return Group{framesOf(x[0], x[1]), framesOf(x[2], x[3])};
  };
  // The target gains of a group's four frames.
  const auto detector = [&](const Group& f) {
    StereoPair in[4], leaving[4] = {};
    if constexpr (Pass::kStereo) {
      Frames da, db;
      if constexpr (Pass::kRms) {
        const Frames va = f.a + denormalOffset, vb = f.b + denormalOffset;
        da = va * va, db = vb * vb;
      } else {
        da = absFrames(f.a), db = absFrames(f.b);
      }
      in[0] = first(da), in[1] = second(da), in[2] = first(db), in[3] = second(db);
    } else {
      const Frames l = __builtin_shufflevector(f.a, f.b, 0, 2, 4, 6), r = __builtin_shufflevector(f.a, f.b, 1, 3, 5, 7);
      Frames d;
      if constexpr (Pass::kRms) {
        const Frames m = (l + r) * 0.5f + denormalOffset;
        d = m * m;
      } else {
        d = absFrames((l + r) * 0.5f);
      }
      for (int j = 0; j < 4; ++j) in[j] = pairOf(d[j]);
    }
    if constexpr (Pass::kRms) {
      // The squares into the window, the ones they replace out of it.
      constexpr int kWidth = Pass::kStereo ? 2 : 1;
      if (comp.rmsPos + 3 <= Pass::kRmsMask) {
        float* w = comp.window + kWidth * comp.rmsPos;
        Frames gone[2];
        std::memcpy(gone, w, sizeof(float) * 4 * kWidth);
        if constexpr (Pass::kStereo) {
          const Frames sq[2] = {framesOf(in[0], in[1]), framesOf(in[2], in[3])};
          std::memcpy(w, sq, sizeof sq);
          leaving[0] = first(gone[0]), leaving[1] = second(gone[0]);
          leaving[2] = first(gone[1]), leaving[3] = second(gone[1]);
        } else {
          const Frames sq = {in[0][0], in[1][0], in[2][0], in[3][0]};
          std::memcpy(w, &sq, sizeof sq);
          for (int j = 0; j < 4; ++j) leaving[j] = pairOf(gone[0][j]);
        }
        comp.rmsPos = (comp.rmsPos + 4) & Pass::kRmsMask;
      } else {
        for (int j = 0; j < 4; ++j) {
          float* w = comp.window + kWidth * comp.rmsPos;
          if constexpr (Pass::kStereo) {
            leaving[j] = loadPair(w);
            storePair(w, in[j]);
          } else {
            leaving[j] = pairOf(w[0]);
            w[0] = in[j][0];
          }
          comp.rmsPos = (comp.rmsPos + 1) & Pass::kRmsMask;
        }
      }
    }
    StereoPair level[4];
    for (int j = 0; j < 4; ++j) {
      level[j] = Pass::detect(comp.peak, comp.sum, comp.monoPeak, comp.monoSum, in[j], leaving[j], inv);
    }
    return Group{Pass::target(framesOf(level[0], level[1]), ratio), Pass::target(framesOf(level[2], level[3]), ratio)};
  };
  // The smoothed gains and the look-ahead line: the gained frames.
  const auto gains = [&](const Group& f, const Group& t) {
    const StereoPair targets[4] = {first(t.a), second(t.a), first(t.b), second(t.b)};
    StereoPair g[4];
    for (int j = 0; j < 4; ++j) {
      g[j] = comp.g = Pass::smooth(comp.g, targets[j], comp.attack, comp.release, comp.attackFirst);
    }
    Frames da, db;
    if (comp.linePos + 3 <= comp.lookahead) {
      float* line = comp.line + 2 * comp.linePos;
      std::memcpy(&da, line, sizeof da), std::memcpy(&db, line + 4, sizeof db);
      const Frames wa = f.a * invs, wb = f.b * invs;
      std::memcpy(line, &wa, sizeof wa), std::memcpy(line + 4, &wb, sizeof wb);
      comp.linePos += 4;
      if (comp.linePos > comp.lookahead) comp.linePos = 0;
    } else {
      // A slot at a time, as the frame step: a position past the end serves
      // one frame and goes back to 0.
      const StereoPair x[4] = {first(f.a), second(f.a), first(f.b), second(f.b)};
      StereoPair d[4];
      for (int j = 0; j < 4; ++j) {
        float* line = comp.line + 2 * comp.linePos;
        d[j] = loadPair(line);
        storePair(line, x[j] * inv);
        comp.linePos = comp.linePos + 1;
        if (comp.linePos > comp.lookahead) comp.linePos = 0;
      }
      da = framesOf(d[0], d[1]), db = framesOf(d[2], d[3]);
    }
    return Group{(da * outGain) * framesOf(g[0], g[1]), (db * outGain) * framesOf(g[2], g[3])};
  };
  const auto finish = [&](int i, const Group& y) {
    const StereoPair x[4] = {first(y.a), second(y.a), first(y.b), second(y.b)};
    for (int j = 0; j < 4; ++j) storePair(out + 2 * (i + j), then(x[j]));
  };
  const int groups = frames / 4;
  // The groups one, two and three behind: their inputs, their inputs and
  // targets, their gained frames. Frames that go out unchanged are stored
  // where they are gained, a stage earlier.
  constexpr bool kUnchanged = std::is_same_v<std::decay_t<Then>, Unchanged>;
  constexpr int kStages = kUnchanged ? 3 : 4;
  Group f1{}, f2{}, t2{}, y3{};
  for (int k = 0; k < groups + kStages - 1; ++k) {
    const Group f0 = k < groups ? inputs(4 * k) : Group{};
    const Group t1 = k >= 1 && k <= groups ? detector(f1) : Group{};
    if constexpr (kUnchanged) {
      if (k >= 2) {
        const Group y = gains(f2, t2);
        std::memcpy(out + 8 * (k - 2), &y, sizeof y);
      }
    } else {
      const Group y2 = k >= 2 && k <= groups + 1 ? gains(f2, t2) : Group{};
      if (k >= 3) finish(4 * (k - 3), y3);
      y3 = y2;
    }
    f2 = f1, t2 = t1, f1 = f0;
  }
  for (int i = 4 * groups; i < frames; ++i) storePair(out + 2 * i, then(comp.step(front(i))));
  comp.store(c);
}

}  // namespace orvo
