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

// Every field: output and settings 0, rewound, the random wave seeded.
void init(Lfo& lfo, uint32_t seed);
// Rewinds and seeds the random wave again; settings stay.
void reset(Lfo& lfo, uint32_t seed);
// params: mode, key sync, envelope mode, rate, phase, polarity, amplify.
// Never moves the phase.
void set(Lfo& lfo, const float* params);
// Restarts at startPhase when key sync is on.
void noteOn(Lfo& lfo);
// One control block: output from the current phase, then advance.
void tick(Lfo& lfo);

// The low 32 bits of a fast-running time source: what a real-time host seeds
// its engine with.
uint32_t lfoSeedClock();

// An engine's source of random-wave seeds: an LCG whose state is mixed
// into each seed it hands out, so that neighbouring draws are unrelated.
struct SeedSequence {
  uint32_t state;
};
uint32_t nextSeed(SeedSequence& seeds);

}  // namespace orvo
