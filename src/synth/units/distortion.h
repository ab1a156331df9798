// Distortion: overdrive fastAtan(g x + bias) * scale, clip, bit crusher with
// XOR colouring, decimator (sample and hold), or the embedded filters.
#pragma once

#include <cstdint>

#include "synth/units/filter.h"

namespace orvo {

// Mono and stereo renders dispatch on mode & 15 through tables of sixteen
// operations; 12..15 hand the out-of-range filter modes 8..11 to the filters.
enum class DistortionMode : int32_t {
  Off,
  Overdrive,
  Clip,
  BitCrusher,
  Decimator,
  FilterLowPass,
  FilterBandPass,
  FilterHighPass,
  FilterNotch,
  FilterPeak,
  FilterLadderLowPass,
  FilterLadderHighPass,
};

inline constexpr int kDistortionModeCount = 16;

struct Distortion {
  // settings
  int32_t mode;
  float inputGain;
  float outputScale;
  float bias;
  float crushScale;
  int32_t crushFactor;
  int32_t crushXor;
  // running state (holdIncrement is the decimator's setting)
  uint32_t holdPhase;
  uint32_t holdIncrement;
  float heldLeft;
  float heldRight;
  Filter filterLeft;
  Filter filterRight;
};

// Every field: mode Off, settings 0, the filters' init, running state cleared.
void init(Distortion& dist, const SampleRateConstants& rates);
// Clears the hold state and both filters' states; settings stay.
void reset(Distortion& dist);
// Whether the held samples and both filters' states are finite.
bool stateFinite(const Distortion& dist);
// params: mode, input gain, parameter 1, parameter 2 (0..128)
void set(Distortion& dist, const float* params);
void renderMono(Distortion& dist, const float* input, float* output, int count);
// Interleaved left/right frames.
void renderStereo(Distortion& dist, const float* input, float* output, int frames);

}  // namespace orvo
