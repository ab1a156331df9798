// Modulated delay line: stereo ring read at base delay + tri(phase) * depth
// with linear interpolation; out = dry * in + wet * d, ring <- in + feedback * d.
// Serves as each channel's chorus/flanger and as the global stereo delay.
#pragma once

#include <cstdint>

namespace orvo {

struct ModDelay {
  float* bufferLeft;
  float* bufferRight;
  int32_t mask;
  int32_t writePos;
  int32_t delayLeft;
  int32_t delayRight;
  uint32_t lfoPhase;
  uint32_t lfoRate;
  uint32_t lfoPhaseOffset;
  int32_t modDepth;
  float feedback;
  float dryGain;
  float wetGain;
};

// Clears both rings and rewinds; the owner sets the ring pointers and mask first.
void reset(ModDelay& delay);
// params: amount, feedback, left delay, right delay, sweep rate, depth, sweep phase
void set(ModDelay& delay, const float* params);
// Channel chorus: in place on interleaved stereo frames.
void renderInPlace(ModDelay& delay, float* stereo, int frames);
// Global delay: reads the mono send bus, adds its stereo output to the mix.
void renderFromBus(ModDelay& delay, const float* bus, float* mix, int frames);

}  // namespace orvo
