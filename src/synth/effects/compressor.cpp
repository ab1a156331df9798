#include "synth/effects/compressor.h"

#include <cstring>

#include "synth/units/numeric.h"

namespace orvo {

namespace {

constexpr int32_t kModeRms = kCompressorModeRms;
constexpr int32_t kModeStereo = kCompressorModeStereo;
constexpr int32_t kModeOff = kCompressorModeOff;

template <int32_t Mode>
void renderMode(Compressor& c, float* stereo, int frames) {
  CompressorPass<Mode> pass(c);
  for (int i = 0; i < frames; ++i) storePair(stereo + 2 * i, pass.step(loadPair(stereo + 2 * i)));
  pass.store(c);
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
