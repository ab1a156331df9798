// LFO: control-rate wave generator, output = wave(counter) * amplitude + offset,
// counter += increment per block.
#pragma once

#include <cstdint>

namespace orvo {

enum class LfoMode : int32_t { Saw, Triangle, Pulse, Sine, SampleAndHold };

struct Lfo {
  float output;
  // settings
  int32_t mode;
  int32_t keySync;
  int32_t oneShot;
  uint32_t increment;
  // running state
  uint32_t counter;
  uint32_t startPhase;
  float amplitude;
  float offset;
  uint32_t randomSeed;
  uint32_t lastCounter;
};

void init(Lfo& lfo);
// params: mode, key sync, envelope mode, rate, phase, polarity, amplify
void set(Lfo& lfo, const float* params);
void noteOn(Lfo& lfo);
void tick(Lfo& lfo);

}  // namespace orvo
