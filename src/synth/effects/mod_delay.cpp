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

namespace {

// Triangle on the phase: 0 up to 2^32 - 2 over the first half, back to 1.
inline uint32_t triangle(uint32_t phase) {
  const uint32_t d = phase << 1;
  return (phase & 0x80000000u) ? ~d : d;
}

// The running values of one render, kept in locals for the whole block.
struct Sweep {
  float* ringL;
  float* ringR;
  int32_t mask, pos, delayL, delayR;
  uint32_t phase, rate, offset;
  uint64_t depth;
  float feedback;

  // Reads the ring at base delay + tri * depth, the integer part from the
  // high word of the 64-bit product and the interpolation weight from the low.
  static inline float tap(const float* ring, int32_t i0, int32_t mask, uint32_t fraction) {
    const float a = ring[i0];
    const float b = ring[(i0 + 1) & mask];
    const float w = 2.0f - phaseToFloat(fraction);  // 1 - frac
    return a + w * (b - a);
  }

  // One stereo sample; returns the two delayed signals and writes the ring.
  inline void step(float inL, float inR, float& dL, float& dR) {
    const uint64_t pr = static_cast<uint64_t>(triangle(phase + offset)) * depth;
    const int32_t nr = delayR + static_cast<int32_t>(pr >> 32);
    dR = tap(ringR, (pos - nr - 1) & mask, mask, static_cast<uint32_t>(pr));
    ringR[pos] = inR + feedback * dR;
    // The left side reads one slot nearer for the same setting.
    const uint64_t pl = static_cast<uint64_t>(triangle(phase)) * depth;
    const int32_t nl = delayL + static_cast<int32_t>(pl >> 32);
    dL = tap(ringL, (pos - nl) & mask, mask, static_cast<uint32_t>(pl));
    ringL[pos] = inL + feedback * dL;
    phase += rate;
    pos = (pos + 1) & mask;
  }
};

Sweep load(const ModDelay& d) {
  return Sweep{d.bufferLeft,  d.bufferRight, d.mask,    d.writePos,      d.delayLeft,
               d.delayRight,  d.lfoPhase,    d.lfoRate, d.lfoPhaseOffset, static_cast<uint32_t>(d.modDepth),
               d.feedback};
}

void store(ModDelay& d, const Sweep& s) {
  d.writePos = s.pos;
  d.lfoPhase = s.phase;
}

}  // namespace

void renderInPlace(ModDelay& d, float* stereo, int frames) {
  if (floatToBits(d.wetGain) == 0) return;
  Sweep s = load(d);
  const float dry = d.dryGain, wet = d.wetGain;
  for (int i = 0; i < frames; ++i) {
    const float inL = stereo[2 * i] + denormalOffset;
    const float inR = stereo[2 * i + 1] + denormalOffset;
    float dL, dR;
    s.step(inL, inR, dL, dR);
    stereo[2 * i] = dry * inL + wet * dL;
    stereo[2 * i + 1] = dry * inR + wet * dR;
  }
  store(d, s);
}

void renderFromBus(ModDelay& d, const float* bus, float* mix, int frames) {
  if (floatToBits(d.wetGain) == 0) return;
  Sweep s = load(d);
  const float wet = d.wetGain;
  for (int i = 0; i < frames; ++i) {
    const float x = bus[i] + denormalOffset;
    float dL, dR;
    s.step(x, x, dL, dR);
    mix[2 * i] += wet * dL;
    mix[2 * i + 1] += wet * dR;
  }
  store(d, s);
}

}  // namespace orvo
