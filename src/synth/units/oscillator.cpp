/*
 * Turns an oscillator's parameters and note into the phase step, break point and noise filter
 * coefficients that rendering reads. Pitch is kept apart from the note, so a new note needs only
 * the pitch update, while a parameter change recomputes both.
 */
#include "synth/units/oscillator.h"

#include <cmath>

#include "synth/units/constants.h"
#include "synth/units/numeric.h"

namespace orvo {

namespace {

// Transpose and detune both at 128: the noise colour's top at 44,100 Hz.
const float kMaxNoiseCoefficient = frequencyCurve((64.5f + paramCentre) * paramScale);

constexpr uint32_t kNoiseSeeds[kOscillatorsPerVoice] = {0xDEADBEEFu, 0xBAADF00Du, 0xD3ADC0DEu};

}  // namespace

void init(Oscillator& osc, int index, const SampleRateConstants& rates) {
  osc.mode = 0;
  osc.ringModulation = 0;
  osc.increment = 0;
  osc.breakPoint = 0;
  osc.noiseFrequency = 0.0f;
  osc.noiseDamping = 0.0f;
  osc.volume = 0.0f;
  osc.scratch = 0;
  osc.note = 0.0f;
  osc.pitch = 0.0f;
  osc.baseIncrement = rates.baseIncrement;
  osc.rateFactor = rates.sampleRateFactor;
  reset(osc, index);
}

// The index must be below kOscillatorsPerVoice; it picks a distinct seed, so the oscillators'
// noise differs.
void reset(Oscillator& osc, int index) {
  osc.phase = 0;
  osc.noiseLow = 0.0f;
  osc.noiseBand = 0.0f;
  osc.noiseSeed = kNoiseSeeds[index];
}

void set(Oscillator& osc, const float* params) {
  osc.mode = roundToInt(params[0]);
  osc.ringModulation = roundToInt(params[1]);
  osc.pitch = (params[2] - paramCentre) + (params[3] - paramCentre) * paramScale;
  updatePitch(osc);
  osc.volume = params[5] * paramScale;
  const float k = params[4] * paramScale;
  osc.breakPoint = 2u * roundToPhase(k * 2147483648.0f);
  // Colour 0 gives full damping 1, a quarter gives 0.5, and the top gives 0.
  osc.noiseDamping = 1.0f - std::sqrt(k);
}

void updatePitch(Oscillator& osc) {
  const float fc = frequencyCurve((osc.pitch + paramCentre) * paramScale) * osc.rateFactor;
  osc.noiseFrequency = fc < kMaxNoiseCoefficient ? fc : kMaxNoiseCoefficient;
  // A sum of 60 leaves the base increment unchanged; 72 doubles it.
  osc.increment = roundToPhase(osc.baseIncrement * pow2((osc.note + osc.pitch - 60.0f) * 0.0833333358f));
}


}  // namespace orvo
