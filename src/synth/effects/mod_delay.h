// Modulated delay line: stereo ring read at base delay + tri(phase) * depth
// with linear interpolation; out = dry * in + wet * d, ring <- in + feedback * d.
// Serves as each channel's chorus/flanger and as the global stereo delay.
#pragma once

#include <cstdint>

#include "synth/units/constants.h"
#include "synth/units/numeric.h"

namespace orvo {

struct ModDelay {
  float* bufferLeft;   // rings of mask + 1 floats, owned by the engine instance
  float* bufferRight;
  int32_t mask;        // ring length - 1, the length a power of two
  int32_t writePos;    // running: slot the current sample writes
  int32_t delayLeft;   // base delays in whole samples
  int32_t delayRight;
  uint32_t lfoPhase;   // running: triangle sweep phase, 2^32 per cycle
  uint32_t lfoRate;    // phase step per sample
  uint32_t lfoPhaseOffset;  // right side only
  int32_t modDepth;    // sweep depth in samples, 0..1023
  float feedback;
  float dryGain;
  float wetGain;       // bit pattern 0 = bypass: nothing is touched, nothing advances
  float rateFactor;    // 44100 / sample rate, from init
};

// Every field: the owner's rings (mask + 1 floats each), settings 0 (bypass),
// the rate's factor, the rings cleared and rewound.
void init(ModDelay& delay, float* left, float* right, int32_t mask, const SampleRateConstants& rates);
// Clears both rings and rewinds; settings stay.
void reset(ModDelay& delay);
// Whether both rings hold only finite samples.
bool stateFinite(const ModDelay& delay);
// Whether the slots the last render of `frames` frames wrote hold finite
// samples (a bypassed delay writes none). After a render from a finite
// state, stateFinite at a small part of its cost.
bool writtenFinite(const ModDelay& delay, int frames);
// params: amount, feedback, left delay, right delay, sweep rate, depth, sweep phase.
// Touches neither the rings nor the positions.
void set(ModDelay& delay, const float* params);
// Channel chorus: in place on interleaved stereo frames.
void renderInPlace(ModDelay& delay, float* stereo, int frames);
// Global delay: reads the mono send bus, adds its stereo output to the mix.
void renderFromBus(ModDelay& delay, const float* bus, float* mix, int frames);

// The running values of one render in locals, a sample at a time, for the
// renders above and for a strip that runs the chorus in the loop of the units
// before it.
struct ModDelaySweep {
  float* ringL;
  float* ringR;
  int32_t mask, pos, delayL, delayR;
  uint32_t phase, rate, offset;
  uint64_t depth;
  float feedback, dry, wet;

  explicit ModDelaySweep(const ModDelay& d)
      : ringL(d.bufferLeft),
        ringR(d.bufferRight),
        mask(d.mask),
        pos(d.writePos),
        delayL(d.delayLeft),
        delayR(d.delayRight),
        phase(d.lfoPhase),
        rate(d.lfoRate),
        offset(d.lfoPhaseOffset),
        depth(static_cast<uint32_t>(d.modDepth)),
        feedback(d.feedback),
        dry(d.dryGain),
        wet(d.wetGain) {}

  void store(ModDelay& d) const {
    d.writePos = pos;
    d.lfoPhase = phase;
  }

  // Triangle on the phase: 0 up to 2^32 - 2 over the first half, back to 1.
  static uint32_t triangle(uint32_t p) {
    const uint32_t twice = p << 1;
    return (p & 0x80000000u) ? ~twice : twice;
  }

  // Reads the ring at base delay + tri * depth, the integer part from the
  // high word of the 64-bit product and the interpolation weight from the low.
  static float tap(const float* ring, int32_t i0, int32_t mask, uint32_t fraction) {
    const float a = ring[i0];
    const float b = ring[(i0 + 1) & mask];
    const float w = 2.0f - phaseToFloat(fraction);  // 1 - frac
    return a + w * (b - a);
  }

  // One stereo sample; returns the two delayed signals and writes the ring.
  void step(float inL, float inR, float& dL, float& dR) {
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

  // The chorus on one frame, in place.
  void chorus(float* frame) {
    const float inL = frame[0] + denormalOffset;
    const float inR = frame[1] + denormalOffset;
    float dL, dR;
    step(inL, inR, dL, dR);
    frame[0] = dry * inL + wet * dL;
    frame[1] = dry * inR + wet * dR;
  }
};

}  // namespace orvo
