// LFO: control-rate wave generator, output = wave(counter) * amplitude + offset,
// counter += increment per block.
#pragma once

#include <cstdint>

namespace orvo {

// tick dispatches on mode & 7 through a table of eight waves; 5..7 are Saw.
enum class LfoMode : int32_t { Saw, Triangle, Pulse, Sine, SampleAndHold };

inline constexpr int kLfoModeCount = 8;

struct Lfo {
  float output;  // parameter units
  // settings
  int32_t mode;
  int32_t keySync;
  int32_t oneShot;
  uint32_t increment;
  // running state (startPhase, amplitude and offset are settings too)
  uint32_t counter;
  uint32_t startPhase;
  float amplitude;
  float offset;
  uint32_t randomSeed;
  uint32_t lastCounter;
};

// Rewinds and seeds the random wave from a fast-running time source.
void init(Lfo& lfo);
// params: mode, key sync, envelope mode, rate, phase, polarity, amplify.
// Never moves the phase.
void set(Lfo& lfo, const float* params);
// Restarts at startPhase when key sync is on.
void noteOn(Lfo& lfo);
// One control block: output from the current phase, then advance.
void tick(Lfo& lfo);

// The low 32 bits of the time source that init seeds from.
uint32_t lfoSeedClock();

}  // namespace orvo
