// Modulated delay line: stereo ring read at base delay + tri(phase) * depth
// with linear interpolation; out = dry * in + wet * d, ring <- in + feedback * d.
// Serves as each channel's chorus/flanger and as the global stereo delay.
#pragma once

#include <cstdint>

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
// params: amount, feedback, left delay, right delay, sweep rate, depth, sweep phase.
// Touches neither the rings nor the positions.
void set(ModDelay& delay, const float* params);
// Channel chorus: in place on interleaved stereo frames.
void renderInPlace(ModDelay& delay, float* stereo, int frames);
// Global delay: reads the mono send bus, adds its stereo output to the mix.
void renderFromBus(ModDelay& delay, const float* bus, float* mix, int frames);

}  // namespace orvo
