#include "synth/effects/mod_delay.h"

#include <algorithm>
#include <cmath>

#include "synth/units/constants.h"
#include "synth/units/numeric.h"

namespace orvo {

void init(ModDelay& d, float* left, float* right, int32_t mask, const SampleRateConstants& rates) {
  d.bufferLeft = left;
  d.bufferRight = right;
  d.mask = mask;
  d.delayLeft = 0;
  d.delayRight = 0;
  d.lfoRate = 0;
  d.lfoPhaseOffset = 0;
  d.modDepth = 0;
  d.feedback = 0.0f;
  d.dryGain = 0.0f;
  d.wetGain = 0.0f;
  d.rateFactor = rates.sampleRateFactor;
  reset(d);
}

void reset(ModDelay& d) {
  std::fill(d.bufferLeft, d.bufferLeft + d.mask + 1, 0.0f);
  std::fill(d.bufferRight, d.bufferRight + d.mask + 1, 0.0f);
  d.writePos = 0;
  d.lfoPhase = 0;
}

bool stateFinite(const ModDelay& d) {
  return allFinite(d.bufferLeft, d.mask + 1) && allFinite(d.bufferRight, d.mask + 1);
}

void set(ModDelay& d, const float* params) {
  d.wetGain = (params[0] - paramCentre) / paramCentre;
  d.dryGain = 1.0f - std::abs(d.wetGain);
  d.feedback = (params[1] - paramCentre) / paramCentre;
  // The base delays span the ring less the room the sweep needs.
  const float span = static_cast<float>(d.mask - kModDelayFreeSpan) / 128.0f;
  d.delayLeft = roundToInt(params[2] * span);
  d.delayRight = roundToInt(params[3] * span);
  d.lfoRate = roundToPhase(1973915.5f * frequencyCurve(params[4] / 128.0f) * d.rateFactor);
  d.modDepth = roundToInt(params[5] / 128.0f * static_cast<float>(kModDelayMaxDepth));
  d.lfoPhaseOffset = 2u * roundToPhase((params[6] - paramCentre) / 128.0f * 2147483648.0f);
}

void renderInPlace(ModDelay& d, float* stereo, int frames) {
  if (floatToBits(d.wetGain) == 0) return;
  ModDelaySweep s(d);
  for (int i = 0; i < frames; ++i) s.chorus(stereo + 2 * i);
  s.store(d);
}

void renderFromBus(ModDelay& d, const float* bus, float* mix, int frames) {
  if (floatToBits(d.wetGain) == 0) return;
  ModDelaySweep s(d);
  const float wet = d.wetGain;
  for (int i = 0; i < frames; ++i) {
    const float x = bus[i] + denormalOffset;
    float dL, dR;
    s.step(x, x, dL, dR);
    mix[2 * i] += wet * dL;
    mix[2 * i + 1] += wet * dR;
  }
  s.store(d);
}

}  // namespace orvo
