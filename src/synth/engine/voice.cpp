#include "synth/engine/voice.h"

#include <cmath>
#include <cstring>

#include "format/params.h"
#include "synth/units/constants.h"
#include "synth/units/numeric.h"

namespace orvo {

void init(Voice& v, const SampleRateConstants& rates, SeedSequence& seeds) {
  // The vector width is chosen here, with the engine, and not on the first
  // block.
  (void)simdWidth();
  v.note = 0;
  v.velocity = 0.0f;
  v.gate = 0;
  v.gain = 0.0f;
  v.gainStep = 0.0f;
  v.noteOffset = 0.0f;
  v.routing = 0;
  v.panLeft = 0.0f;
  v.panRight = 0.0f;
  v.filter1Level = 0.0f;
  v.filter2Level = 0.0f;
  v.syncMode = 0;
  v.inverseBlockLength = rates.inverseBlockLength;
  v.appliedValid = 0;
  v.appliedNote = 0;
  for (float& x : v.appliedParams) x = 0.0f;
  for (int i = 0; i < kOscillatorsPerVoice; ++i) init(v.osc[i], i, rates);
  init(v.env[0]);
  init(v.env[1]);
  init(v.filter[0], rates);
  init(v.filter[1], rates);
  init(v.lfo[0], nextSeed(seeds));
  init(v.lfo[1], nextSeed(seeds));
  init(v.distortion, rates);
  init(v.dcBlocker, rates);
}

void reset(Voice& v, SeedSequence& seeds) {
  for (int i = 0; i < kOscillatorsPerVoice; ++i) reset(v.osc[i], i);
  reset(v.env[0]);
  reset(v.env[1]);
  reset(v.filter[0]);
  reset(v.filter[1]);
  reset(v.lfo[0], nextSeed(seeds));
  reset(v.lfo[1], nextSeed(seeds));
  reset(v.distortion);
  reset(v.dcBlocker);
}

namespace {

void setControl(Voice& v, const float* p) {
  v.noteOffset = p[param::transpose] - paramCentre;
  v.syncMode = roundToInt(p[param::voiceKeySync]);
  set(v.env[0], p + param::env1Attack);
  set(v.env[1], p + param::env2Attack);
  set(v.lfo[0], p + param::lfo1Mode);
  set(v.lfo[1], p + param::lfo2Mode);
}

void setRender(Voice& v, const float* p) {
  v.noteOffset = p[param::transpose] - paramCentre;
  const float oscNote = static_cast<float>(v.note) + v.noteOffset;
  for (Oscillator& o : v.osc) o.note = oscNote;
  v.routing = roundToInt(p[param::filterRouting]);
  // Equal-power pan.
  // Bounded: a pan beyond the parameter range would take a root of a negative.
  const float x = std::min(std::max(p[param::pan] * paramScale, 0.0f), 1.0f);
  v.panLeft = std::sqrt(1.0f - x);
  v.panRight = std::sqrt(x);
  const float d = p[param::filterBalance] - paramCentre;
  const float f = d / 64.0f;
  if (roundToInt(d) >= 0) {
    v.filter1Level = 1.0f - f;
    v.filter2Level = 1.0f;
  } else {
    v.filter1Level = 1.0f;
    v.filter2Level = 1.0f + f;
  }
  set(v.osc[0], p + param::osc1Mode);
  set(v.osc[1], p + param::osc2Mode);
  set(v.osc[2], p + param::osc3Mode);
  set(v.filter[0], p + param::filter1Mode);
  set(v.filter[1], p + param::filter2Mode);
  set(v.distortion, p + param::distMode);
}

}  // namespace

void applyParams(Voice& v, const float* p) {
  // Compared as bits: the settings come from the bits.
  if (v.appliedValid != 0 && v.appliedNote == v.note && std::memcmp(p, v.appliedParams, sizeof v.appliedParams) == 0) {
    return;
  }
  setControl(v, p);
  setRender(v, p);
  v.appliedValid = 1;
  v.appliedNote = v.note;
  std::memcpy(v.appliedParams, p, sizeof v.appliedParams);
}

void applyControlParams(Voice& v, const float* p) {
  v.appliedValid = 0;
  setControl(v, p);
}

void applyRenderParams(Voice& v, const float* p) {
  v.appliedValid = 0;
  setRender(v, p);
}

void noteOn(Voice& v, int note, int velocity) {
  v.note = note;
  const float oscNote = static_cast<float>(note) + v.noteOffset;
  for (Oscillator& o : v.osc) o.note = oscNote;
  v.velocity = static_cast<float>(velocity);
  v.gate = 1;
  // The levels stay: a retriggered envelope rises from where it was.
  v.env[0].state = EnvelopeState::Attack;
  v.env[1].state = EnvelopeState::Attack;
  if (v.syncMode != 0) {
    for (Oscillator& o : v.osc) o.phase = 0;
  }
  if (v.syncMode == 2) {
    v.env[0].level = 0.0f;
    v.env[1].level = 0.0f;
    v.gain = 0.0f;
    for (int i = 0; i < kOscillatorsPerVoice; ++i) reset(v.osc[i], i);
    reset(v.filter[0]);
    reset(v.filter[1]);
    reset(v.distortion);
  }
  for (Oscillator& o : v.osc) updatePitch(o);
  noteOn(v.lfo[0]);
  noteOn(v.lfo[1]);
  reset(v.dcBlocker);
}

void noteOff(Voice& v) { v.gate = 0; }

namespace {

bool modeReadsAuxBus(int32_t mode) {
  const int m = mode & 7;
  return m == static_cast<int>(OscillatorMode::AuxA) || m == static_cast<int>(OscillatorMode::AuxB);
}

}  // namespace

bool readsAuxBus(const Voice& v) {
  for (const Oscillator& o : v.osc) {
    if (modeReadsAuxBus(o.mode)) return true;
  }
  return false;
}

bool paramsReadAuxBus(const float* p) {
  return modeReadsAuxBus(roundToInt(p[param::osc1Mode])) || modeReadsAuxBus(roundToInt(p[param::osc2Mode])) ||
         modeReadsAuxBus(roundToInt(p[param::osc3Mode]));
}

void tick(Voice& v) {
  tick(v.env[0], v.gate);
  tick(v.env[1], v.gate);
  tick(v.lfo[0]);
  tick(v.lfo[1]);
  v.gainStep = (v.env[0].output * paramScale - v.gain) * v.inverseBlockLength;
}

}  // namespace orvo
