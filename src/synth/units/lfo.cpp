/*
 * Steps a 32-bit phase once per control block and turns it into a modulation value, with integer
 * overflow marking the end of a cycle. Parameter changes replace the step, scale and offset but
 * leave the phase alone, so a wave carries on mid-cycle. A tick reads the wave before advancing,
 * so the first output after a synced note is the wave at the start phase.
 */
#include "synth/units/lfo.h"

#include "synth/units/constants.h"
#include "synth/units/numeric.h"

#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#define ORVO_HAVE_TSC 1
#elif defined(_M_X64) || defined(_M_IX86)
#include <intrin.h>
#define ORVO_HAVE_TSC 1
#else
#include <chrono>
#endif

namespace orvo {

uint32_t lfoSeedClock() {
#ifdef ORVO_HAVE_TSC
  return static_cast<uint32_t>(__rdtsc());
#else
  return static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}

uint32_t nextSeed(SeedSequence& seeds) {
  seeds.state = seeds.state * 1664525u + 1013904223u;
  uint32_t x = seeds.state;
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

void init(Lfo& lfo, uint32_t seed) {
  lfo.output = 0.0f;
  lfo.mode = 0;
  lfo.keySync = 0;
  lfo.oneShot = 0;
  lfo.increment = 0;
  lfo.startPhase = 0;
  lfo.amplitude = 0.0f;
  lfo.offset = 0.0f;
  reset(lfo, seed);
}

void reset(Lfo& lfo, uint32_t seed) {
  lfo.counter = 0;
  lfo.lastCounter = 0;
  lfo.randomSeed = seed;
}

void set(Lfo& lfo, const float* params) {
  lfo.mode = roundToInt(params[0]);
  lfo.keySync = roundToInt(params[1]);
  lfo.oneShot = roundToInt(params[2]);
  lfo.increment = roundToPhase(2147483648.0f * frequencyCurve(params[3] * paramScale) * 0.5f);
  // Rounded at half scale because the conversion is signed, then doubled: 0.25 gives 2^29, then
  // 2^30, a quarter cycle. A full 1.0 wraps to 0.
  lfo.startPhase = 2u * roundToPhase(params[4] * paramScale * 2147483648.0f);
  const int32_t polarity = roundToInt(params[5]);
  const float amplify = params[6];
  // Polarity 2 centres the wave: amplify 10 spans -5 to just under 5.
  lfo.offset = polarity == 2 ? -amplify * 0.5f : 0.0f;
  lfo.amplitude = polarity == 1 ? -amplify : amplify;
}

void noteOn(Lfo& lfo) {
  if (lfo.keySync != 0) {
    lfo.counter = lfo.startPhase;
    // The start phase is even, so it is below this value and the next sample-and-hold tick draws
    // afresh.
    lfo.lastCounter = 0xFFFFFFFFu;
  }
}

namespace {

// Each wave maps the phase onto [0, 1).
using WaveFn = float (*)(Lfo&, uint32_t);

float saw(Lfo&, uint32_t c) { return phaseToFloat(c) - 1.0f; }

float triangle(Lfo&, uint32_t c) {
  uint32_t d = c << 1;
  // Inverting the doubled phase makes the second half fall from near 1 to 0.
  if (c & 0x80000000u) d = ~d;
  return phaseToFloat(d) - 1.0f;
}

float pulse(Lfo&, uint32_t c) { return (c & 0x80000000u) ? phaseToFloat(0xFFFFFFFFu) - 1.0f : 0.0f; }

float sine(Lfo&, uint32_t c) { return 0.5f + 0.5f * fastSin((phaseToFloat(c) - 1.0f) * 6.28318548f); }

// A new value whenever the phase has wrapped since the previous tick.
float sampleAndHold(Lfo& lfo, uint32_t c) {
  if (c < lfo.lastCounter) lfo.randomSeed = lfo.randomSeed * 196314165u + 907633515u;
  lfo.lastCounter = c;
  return phaseToFloat(lfo.randomSeed) - 1.0f;
}

constexpr WaveFn kWave[kLfoModeCount] = {saw, triangle, pulse, sine, sampleAndHold, saw, saw, saw};

}  // namespace

void tick(Lfo& lfo) {
  const uint32_t c = lfo.counter;
  // The mask keeps the index inside the table for any mode, negative ones included.
  const float v = kWave[lfo.mode & (kLfoModeCount - 1)](lfo, c);
  lfo.output = v * lfo.amplitude + lfo.offset;
  const uint32_t next = c + lfo.increment;
  // A one-shot LFO pins itself at the end of its first cycle; every later
  // step wraps again and pins it again.
  lfo.counter = (next < c && lfo.oneShot != 0) ? 0xFFFFFFFFu : next;
}

}  // namespace orvo
