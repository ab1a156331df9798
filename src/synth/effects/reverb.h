// Reverb: per side four damped feedback combs (s += damp (sign x + g d - s))
// summed into two all-passes, then a one-pole low cut (y - lowpass(y)).
#pragma once

#include <cstdint>

#include "synth/units/constants.h"

namespace orvo {

struct Reverb {
  // settings
  float gains[6];
  float inputGain;
  float damping;
  float lowCut;
  // running state
  int32_t positions[12];
  float combStates[8];
  float lowCutStates[2];
  float lines[kReverbLineTotal];
};

void init(Reverb& reverb);
void reset(Reverb& reverb);
// params: time, high damping, low cut, input gain
void set(Reverb& reverb, const float* params);
// Reads the mono reverb bus, adds the stereo output to the mix.
void render(Reverb& reverb, const float* bus, float* mix, int frames);

}  // namespace orvo
