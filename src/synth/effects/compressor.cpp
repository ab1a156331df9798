#include "synth/effects/compressor.h"

#include <cmath>
#include <cstring>

#include "synth/units/numeric.h"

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
inline float rootOfSum(float sum) { return std::sqrt(sum > 0.0f ? sum : 0.0f); }

// Detectors write one level per side per sample, in units of the threshold.
using DetectFn = void (*)(Compressor&, const float* stereo, int frames, float* levels);

void detectPeakLinked(Compressor& c, const float* in, int frames, float* levels) {
  const float inv = c.invThreshold;
  float peak = c.peakLeft;
  for (int i = 0; i < frames; ++i) {
    const float m = (in[2 * i] + in[2 * i + 1]) * 0.5f;
    peak = maxOf(peak * kPeakDecay + denormalOffset, std::fabs(m));
    const float level = peak * inv;
    levels[2 * i] = level;
    levels[2 * i + 1] = level;
  }
  c.peakLeft = peak;
}

void detectRmsLinked(Compressor& c, const float* in, int frames, float* levels) {
  const float inv = c.invThreshold;
  float* window = c.rmsWindow;
  float sum = c.rmsSumLeft;
  int32_t pos = c.rmsPos;
  for (int i = 0; i < frames; ++i) {
    const float m = (in[2 * i] + in[2 * i + 1]) * 0.5f + denormalOffset;
    const float sq = m * m;
    sum = sum - window[pos] + sq;
    window[pos] = sq;
    const float level = rootOfSum(sum) * kRmsNorm * inv;
    levels[2 * i] = level;
    levels[2 * i + 1] = level;
    pos = (pos + 1) & kRmsMask;
  }
  c.rmsSumLeft = sum;
  c.rmsPos = pos;
}

void detectPeakStereo(Compressor& c, const float* in, int frames, float* levels) {
  const float inv = c.invThreshold;
  float peakL = c.peakLeft;
  float peakR = c.peakRight;
  for (int i = 0; i < frames; ++i) {
    peakL = maxOf(peakL * kPeakDecay + denormalOffset, std::fabs(in[2 * i]));
    peakR = maxOf(peakR * kPeakDecay + denormalOffset, std::fabs(in[2 * i + 1]));
    levels[2 * i] = peakL * inv;
    levels[2 * i + 1] = peakR * inv;
  }
  c.peakLeft = peakL;
  c.peakRight = peakR;
}

void detectRmsStereo(Compressor& c, const float* in, int frames, float* levels) {
  const float inv = c.invThreshold;
  float* window = c.rmsWindow;
  float sumL = c.rmsSumLeft;
  float sumR = c.rmsSumRight;
  int32_t pos = c.rmsPos;
  for (int i = 0; i < frames; ++i) {
    const float l = in[2 * i] + denormalOffset;
    const float r = in[2 * i + 1] + denormalOffset;
    const float sqL = l * l;
    const float sqR = r * r;
    sumL = sumL - window[2 * pos] + sqL;
    window[2 * pos] = sqL;
    sumR = sumR - window[2 * pos + 1] + sqR;
    window[2 * pos + 1] = sqR;
    levels[2 * i] = rootOfSum(sumL) * kRmsNorm * inv;
    levels[2 * i + 1] = rootOfSum(sumR) * kRmsNorm * inv;
    pos = (pos + 1) & kRmsMask;
  }
  c.rmsSumLeft = sumL;
  c.rmsSumRight = sumR;
  c.rmsPos = pos;
}

// Indexed by mode AND 3: peak linked, RMS linked, peak stereo, RMS stereo.
constexpr DetectFn kDetect[4] = {detectPeakLinked, detectRmsLinked, detectPeakStereo, detectRmsStereo};

// One side through the look-ahead line and the smoothed gain; returns the
// line position reached.
int32_t applyGain(Compressor& c, float* stereo, int frames, const float* levels, int side, float& gain) {
  const float inv = c.invThreshold;
  const float ratio = c.ratio;
  const float attack = c.attack;
  const float release = c.release;
  const float outGain = c.outGain;
  const int32_t lookahead = c.lookahead;
  float* line = c.delayLine;
  int32_t pos = c.delayPos;
  float g = gain;
  for (int i = 0; i < frames; ++i) {
    const float x = stereo[2 * i + side];
    const float d = line[2 * pos + side];
    line[2 * pos + side] = x * inv;
    pos = pos + 1;
    if (pos > lookahead) pos = 0;
    const float level = levels[2 * i + side];
    const float target = level < 1.0f ? 1.0f : 1.0f / (1.0f + (level - 1.0f) * ratio);
    if (target < g) {
      g = g + attack * (target - g);
    } else {
      g = g + release * (target - g);
    }
    stereo[2 * i + side] = (d * outGain) * g;
  }
  gain = g;
  return pos;
}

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

void render(Compressor& c, float* stereo, int frames, float* levelBuffer) {
  if (c.mode & kModeOff) return;
  kDetect[c.mode & 3](c, stereo, frames, levelBuffer);
  applyGain(c, stereo, frames, levelBuffer, 0, c.gainLeft);
  c.delayPos = applyGain(c, stereo, frames, levelBuffer, 1, c.gainRight);
}

}  // namespace orvo
