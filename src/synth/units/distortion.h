// Distortion: overdrive fastAtan(g x + bias) * scale, clip, bit crusher with
// XOR colouring, decimator (sample and hold), or the embedded filters.
#pragma once

#include <cstdint>

#include "synth/units/filter.h"

namespace orvo {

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

struct Distortion {
  // settings
  int32_t mode;
  float inputGain;
  float outputScale;
  float bias;
  float crushScale;
  int32_t crushFactor;
  int32_t crushXor;
  // running state
  uint32_t holdPhase;
  uint32_t holdIncrement;
  float heldLeft;
  float heldRight;
  Filter filterLeft;
  Filter filterRight;
};

void init(Distortion& dist);
// params: mode, input gain, parameter 1, parameter 2
void set(Distortion& dist, const float* params);
void renderMono(Distortion& dist, const float* input, float* output, int count);
void renderStereo(Distortion& dist, const float* input, float* output, int frames);

}  // namespace orvo
