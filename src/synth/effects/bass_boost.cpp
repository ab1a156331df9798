/*
 * Boosts the bass of interleaved stereo blocks and trims their low and high ends, in place.
 * Setting turns parameters into coefficients; rendering copies these and the filter memory into a
 * pass object, steps it once a frame and stores the memory back, so successive blocks join up. The
 * boost must be initialised before it is set, because its coefficients use the sine and cosine
 * stored then.
 */
#include "synth/effects/bass_boost.h"

#include <cmath>

#include "synth/units/constants.h"
#include "synth/units/numeric.h"

namespace orvo {

void init(BassBoost& boost, const SampleRateConstants& rates) {
  boost.amount = 0;
  boost.a1 = 0.0f;
  boost.a2 = 0.0f;
  boost.b0 = 0.0f;
  boost.b1 = 0.0f;
  boost.b2 = 0.0f;
  boost.sin150Hz = rates.sin150Hz;
  boost.cos150Hz = rates.cos150Hz;
  reset(boost);
}

void reset(BassBoost& boost) {
  for (float& h : boost.history) h = 0.0f;
}

bool stateFinite(const BassBoost& boost) { return allFinite(boost.history, 8); }

void set(BassBoost& boost, float param) {
  boost.amount = roundToInt(param);
  if (boost.amount == 0) return;  // off: coefficients and history stay
  // Parameter 64 gives a = 2^0.5, a shelf gain of a * a = 2.
  const float a = pow2(param * paramScale);
  const float sn = boost.sin150Hz;
  const float cs = boost.cos150Hz;
  // The root reduces to sqrt(2a): for a = 2 it is sqrt(5 - 1) = 2.
  const float b = std::sqrt((a * a + 1.0f) - (a - 1.0f) * (a - 1.0f)) * sn;
  const float ap = a + 1.0f;
  const float am = a - 1.0f;
  const float a0 = ap + am * cs + b;
  boost.b0 = a * (ap - am * cs + b) / a0;
  boost.b1 = 2.0f * a * (am - ap * cs) / a0;
  boost.b2 = a * (ap - am * cs - b) / a0;
  boost.a1 = -2.0f * (am + ap * cs) / a0;
  boost.a2 = (ap + am * cs - b) / a0;
}

void render(BassBoost& boost, float* stereo, int frames) {
  if (!boostOn(boost)) return;
  BassBoostPass pass(boost);
  for (int i = 0; i < frames; ++i) storePair(stereo + 2 * i, pass.step(loadPair(stereo + 2 * i)));
  pass.store(boost);
}

void init(MasterCut& cut) {
  cut.lowCutCoef = 0.0f;
  cut.highCutCoef = 0.0f;
  reset(cut);
}

void reset(MasterCut& cut) {
  cut.lowCutStates[0] = cut.lowCutStates[1] = 0.0f;
  cut.highCutStates[0] = cut.highCutStates[1] = 0.0f;
}

bool stateFinite(const MasterCut& cut) {
  // The coefficients sit between the state pairs, so the states are gathered for one check.
  const float s[4] = {cut.lowCutStates[0], cut.lowCutStates[1], cut.highCutStates[0], cut.highCutStates[1]};
  return allFinite(s, 4);
}

void set(MasterCut& cut, float lowCutParam, float highCutParam) {
  // Parameter 127 gives exactly 1, which bypasses the high cut; 0 still gives a small positive
  // coefficient.
  const float low = (lowCutParam + 1.0f) * paramScale;
  const float high = (highCutParam + 1.0f) * paramScale;
  cut.lowCutCoef = low * low;
  cut.highCutCoef = high * high;
}

void render(MasterCut& cut, float* stereo, int frames) {
  MasterCutPass pass(cut);
  if (highCutOn(cut)) {
    for (int i = 0; i < frames; ++i) storePair(stereo + 2 * i, pass.step(loadPair(stereo + 2 * i)));
  } else {
    for (int i = 0; i < frames; ++i) storePair(stereo + 2 * i, pass.lowCutOnly(loadPair(stereo + 2 * i)));
  }
  // After a bypassed high cut, its states go back as they were loaded.
  pass.store(cut);
}

}  // namespace orvo
