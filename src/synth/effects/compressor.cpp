#include "synth/effects/compressor.h"

#include <cmath>
#include <cstring>

#include "synth/units/numeric.h"
#include "synth/units/stereo_pair.h"

namespace orvo {

namespace {

constexpr int32_t kModeRms = 1;
constexpr int32_t kModeStereo = 2;
constexpr int32_t kModeOff = 4;
constexpr float kPeakDecay = 0.9998f;
constexpr float kRmsNorm = 0.0110485433f;  // 1 / sqrt(8192)
constexpr int32_t kRmsMask = kCompressorRmsLength - 1;

inline float maxOf(float a, float b) { return a < b ? b : a; }

// The running sum of squares can end a hair below zero after a loud passage
// (float rounding of the subtractions); read that as silence rather than
// letting the square root turn the gain into NaN for good.
inline StereoPair rootOfSum(StereoPair sum) { return sqrtPair(selectPair(sum > 0.0f, sum, pairOf(0.0f))); }

// One block of one detector mode, both sides in one pass: the detector's
// recursion and the two smoothed gains run side by side as stereo pairs.
// Levels are in units of the threshold; a linked detector gives both sides
// the level of the mean.
template <int32_t Mode>
void renderMode(Compressor& c, float* stereo, int frames) {
  constexpr bool kRms = (Mode & kModeRms) != 0;
  constexpr bool kStereo = (Mode & kModeStereo) != 0;
  const float inv = c.invThreshold;
  const StereoPair ratio = pairOf(c.ratio);
  const StereoPair attack = pairOf(c.attack);
  const StereoPair release = pairOf(c.release);
  const StereoPair outGain = pairOf(c.outGain);
  const StereoPair one = pairOf(1.0f);
  const int32_t lookahead = c.lookahead;
  float* line = c.delayLine;
  float* window = c.rmsWindow;
  int32_t linePos = c.delayPos;
  int32_t rmsPos = c.rmsPos;
  StereoPair peak = {c.peakLeft, c.peakRight};
  StereoPair sum = {c.rmsSumLeft, c.rmsSumRight};
  float monoPeak = c.peakLeft;
  float monoSum = c.rmsSumLeft;
  StereoPair g = {c.gainLeft, c.gainRight};
  for (int i = 0; i < frames; ++i) {
    const StereoPair x = loadPair(stereo + 2 * i);
    StereoPair level;
    if constexpr (kStereo && kRms) {
      const StereoPair v = x + denormalOffset;
      const StereoPair sq = v * v;
      sum = sum - loadPair(window + 2 * rmsPos) + sq;
      storePair(window + 2 * rmsPos, sq);
      level = rootOfSum(sum) * kRmsNorm * inv;
      rmsPos = (rmsPos + 1) & kRmsMask;
    } else if constexpr (kStereo) {
      peak = maxPair(peak * kPeakDecay + denormalOffset, absPair(x));
      level = peak * inv;
    } else if constexpr (kRms) {
      const float m = (x[0] + x[1]) * 0.5f + denormalOffset;
      const float sq = m * m;
      monoSum = monoSum - window[rmsPos] + sq;
      window[rmsPos] = sq;
      level = rootOfSum(pairOf(monoSum)) * kRmsNorm * inv;
      rmsPos = (rmsPos + 1) & kRmsMask;
    } else {
      const float m = (x[0] + x[1]) * 0.5f;
      monoPeak = maxOf(monoPeak * kPeakDecay + denormalOffset, std::fabs(m));
      level = pairOf(monoPeak * inv);
    }
    const StereoPair d = loadPair(line + 2 * linePos);
    storePair(line + 2 * linePos, x * inv);
    linePos = linePos + 1;
    if (linePos > lookahead) linePos = 0;
    const StereoPair target = selectPair(level < 1.0f, one, one / (one + (level - 1.0f) * ratio));
    g = g + selectPair(target < g, attack, release) * (target - g);
    storePair(stereo + 2 * i, (d * outGain) * g);
  }
  c.delayPos = linePos;
  c.rmsPos = rmsPos;
  if constexpr (kStereo) {
    c.peakLeft = peak[0], c.peakRight = peak[1];
    c.rmsSumLeft = sum[0], c.rmsSumRight = sum[1];
  } else {
    c.peakLeft = monoPeak;
    c.rmsSumLeft = monoSum;
  }
  c.gainLeft = g[0], c.gainRight = g[1];
}

// Indexed by mode AND 3: peak linked, RMS linked, peak stereo, RMS stereo.
using RenderFn = void (*)(Compressor&, float* stereo, int frames);
constexpr RenderFn kRender[4] = {renderMode<0>, renderMode<kModeRms>, renderMode<kModeStereo>,
                                 renderMode<kModeStereo | kModeRms>};

}  // namespace

void init(Compressor& c) {
  std::memset(&c, 0, sizeof c);
  c.mode = kModeStereo;
}

void reset(Compressor& c) {
  c.delayPos = 0;
  c.gainLeft = 1.0f;
  c.gainRight = 1.0f;
  c.peakLeft = 0.0f;
  c.peakRight = 0.0f;
  c.rmsPos = 0;
  c.rmsSumLeft = 0.0f;
  c.rmsSumRight = 0.0f;
  for (float& x : c.delayLine) x = 0.0f;
  for (float& w : c.rmsWindow) w = 0.0f;
}

bool stateFinite(const Compressor& c) {
  const float s[6] = {c.gainLeft, c.gainRight, c.peakLeft, c.peakRight, c.rmsSumLeft, c.rmsSumRight};
  return allFinite(s, 6) && allFinite(c.delayLine, 2 * kCompressorDelayFrames) &&
         allFinite(c.rmsWindow, 2 * kCompressorRmsLength);
}

void set(Compressor& c, const float* params) {
  const int32_t mode = ((roundToInt(params[0]) - 1) & (kModeRms | kModeOff)) + kModeStereo * roundToInt(params[1]);
  c.mode = mode;
  if (mode != c.lastMode) {
    // A new detector starts from silence and unity gain.
    c.lastMode = mode;
    c.peakLeft = 0.0f;
    c.peakRight = 0.0f;
    c.rmsSumLeft = 0.0f;
    c.rmsSumRight = 0.0f;
    for (float& w : c.rmsWindow) w = 0.0f;
    c.gainLeft = 1.0f;
    c.gainRight = 1.0f;
  }
  c.lookahead = roundToInt(params[3] * 44.1f);
  const float threshold = 8.0f * frequencyCurve(params[4] * paramScale);
  c.invThreshold = 1.0f / threshold;
  c.ratio = params[5] * paramScale;
  c.attack = pow2(-12.0f * params[6] * paramScale);
  c.release = pow2(-16.0f * params[7] * paramScale);
  c.outGain = pow2((params[8] - 64.0f) * 0.0625f) * (roundToInt(params[2]) != 0 ? 1.0f : threshold);
}

void render(Compressor& c, float* stereo, int frames) {
  if (c.mode & kModeOff) return;
  kRender[c.mode & 3](c, stereo, frames);
}

}  // namespace orvo
