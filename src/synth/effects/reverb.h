// Reverb: per side four damped feedback combs (s += damp (sign x + g d - s))
// summed into two all-passes, then a one-pole low cut (y - lowpass(y)).
#pragma once

#include <cstdint>

#include "synth/units/constants.h"
#include "synth/units/numeric.h"

namespace orvo {

struct Reverb {
  // settings
  float gains[6];  // combs 1..4, all-passes 1..2; shared by both sides
  float inputGain;
  float damping;
  float lowCut;
  float rateFactor;  // 44100 / sample rate, from init
  // running state: lines left combs 1..4, all-passes 1..2, then the right ones
  int32_t positions[12];
  float combStates[8];
  float lowCutStates[2];
  float lines[kReverbLineStorage];  // each line followed by kReverbLineGuard slots
};

// Every field: settings 0, the rate's factor, running state cleared.
void init(Reverb& reverb, const SampleRateConstants& rates);
// Clears the running state (positions, states, lines); settings stay.
void reset(Reverb& reverb);
bool stateFinite(const Reverb& reverb);
// Whether what the last render of `frames` frames wrote is finite: the comb
// and low-cut states and the slots of each line it wrote. After a render from
// a finite state, stateFinite at a small part of its cost.
bool writtenFinite(const Reverb& reverb, int frames);
// params: time, high damping, low cut, input gain
void set(Reverb& reverb, const float* params);
// Reads the mono reverb bus, adds the stereo output to the mix. After a block
// that raised the floating-point underflow flag the tail is cleared.
void render(Reverb& reverb, const float* bus, float* mix, int frames);

}  // namespace orvo
