// Oscillator: one of eight waveforms added to, multiplied into, or written
// over the voice buffer; TriSaw and Pulse output the exact mean of the wave
// over each phase step (box-filtered), phase advancing by `increment` per sample.
#pragma once

#include <cstdint>

#include "synth/units/numeric.h"

namespace orvo {

enum class OscillatorMode : int32_t { Off, TriSaw, Pulse, Sine, Noise, FM, AuxA, AuxB };

struct Oscillator {
  // settings
  int32_t mode;            // OscillatorMode, low 3 bits used
  int32_t ringModulation;  // bit 0: multiply into the buffer
  // running state and derived values
  uint32_t phase;
  uint32_t increment;
  uint32_t breakPoint;
  float noiseFrequency;
  float noiseDamping;
  uint32_t noiseSeed;
  float volume;
  uint32_t scratch;
  float noiseLow;
  float noiseBand;
  float note;   // written by the voice: played key + voice transpose
  float pitch;  // own transpose + detune, semitones
  float baseIncrement;  // the rate's, from init
  float rateFactor;     // 44100 / sample rate, from init
};

// Every field: mode Off, settings 0, the rate's constants, running state as reset.
void init(Oscillator& osc, int index, const SampleRateConstants& rates);
// Rewinds the phase, clears the noise filter and restores the index's noise seed.
void reset(Oscillator& osc, int index);
// Whether the noise filter's states are finite (the only float state).
// Inline, without a branch: the guard asks it of every voice every block.
ORVO_INLINE_BEGIN
inline bool stateFinite(const Oscillator& osc) { return isFinite(osc.noiseLow) & isFinite(osc.noiseBand); }
ORVO_INLINE_END
// params: mode, ring, transpose, detune, colour, volume (0..128)
void set(Oscillator& osc, const float* params);
// Increment and noise colour from note and pitch. The noise filter's
// coefficient is bounded by the largest the nominal rate can give.
void updatePitch(Oscillator& osc);
// auxBusA / auxBusB: the engine's interleaved stereo aux buses (read by modes 6, 7).
void render(Oscillator& osc, float* buffer, int count, const float* auxBusA, const float* auxBusB);

}  // namespace orvo
