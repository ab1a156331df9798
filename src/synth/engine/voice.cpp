/*
 * Runs one voice's control side: it turns a parameter array into unit settings, starts and
 * releases notes, and steps the envelopes and LFOs. applyParams compares the array with a stored
 * copy and sets again just the units whose values moved, while the control and render halves can
 * also be applied separately. Notes use the transpose and sync mode applied last. The engine
 * applies parameters before tick in each control block, and tick prepares the gain ramp from the
 * first envelope.
 */
#include "synth/engine/voice.h"

#include <cmath>
#include <cstring>

#include "format/params.h"
#include "synth/units/constants.h"
#include "synth/units/numeric.h"

namespace orvo {

namespace {
// distMode, distInputGain, distParam1, distParam2.
constexpr int kDistortionParamCount = param::env1Attack - param::distMode;
// The distortion's parameters are compared and passed as one run ending where the first envelope's
// begin, so a parameter inserted between them stops the build here.
static_assert(kDistortionParamCount == 4);
}  // namespace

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
  // Makes the first applyParams set every unit, whatever the zeroed copy holds.
  v.appliedValid = 0;
  v.appliedNote = 0;
  for (float& x : v.appliedParams) x = 0.0f;
  for (int i = 0; i < kOscillatorsPerVoice; ++i) init(v.osc[i], i, rates);
  init(v.env[0]);
  init(v.env[1]);
  init(v.filter[0], rates);
  init(v.filter[1], rates);
  // Each LFO draws its own seed, so the order in which voices are initialised or reset decides
  // which seed each one gets.
  init(v.lfo[0], nextSeed(seeds));
  init(v.lfo[1], nextSeed(seeds));
  init(v.distortion, rates);
  init(v.dcBlocker, rates);
}

// Restarts the units but keeps the note, gate, gain and applied parameters. Both LFOs draw fresh
// seeds, which moves the shared sequence on.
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

// Which units' parameters differ from those applied last: all of them when
// the voice's settings are not applyParams' (known false). Compared as bits,
// since the settings are made from the bits.
struct Changed {
  const Voice& v;
  const float* p;
  bool known;
  // The range counts floats, not bytes. Comparing bits makes 0.0 and -0.0 differ, while a NaN with
  // the same bits counts as unchanged.
  bool operator()(int first, int count) const {
    return !known || std::memcmp(p + first, v.appliedParams + first, sizeof(float) * count) != 0;
  }
};

void setControl(Voice& v, const float* p, const Changed& changed) {
  v.noteOffset = p[param::transpose] - paramCentre;
  v.syncMode = roundToInt(p[param::voiceKeySync]);
  if (changed(param::env1Attack, param::kEnvStride)) set(v.env[0], p + param::env1Attack);
  if (changed(param::env2Attack, param::kEnvStride)) set(v.env[1], p + param::env2Attack);
  if (changed(param::lfo1Mode, param::kLfoStride)) set(v.lfo[0], p + param::lfo1Mode);
  if (changed(param::lfo2Mode, param::kLfoStride)) set(v.lfo[1], p + param::lfo2Mode);
}

void setRender(Voice& v, const float* p, const Changed& changed) {
  // Repeated from setControl because applyRenderParams runs this half alone.
  v.noteOffset = p[param::transpose] - paramCentre;
  const float oscNote = static_cast<float>(v.note) + v.noteOffset;
  for (Oscillator& o : v.osc) o.note = oscNote;
  v.routing = roundToInt(p[param::filterRouting]);
  // Equal-power pan.
  // Bounded: a pan beyond the parameter range would take a root of a negative.
  const float x = std::min(std::max(p[param::pan] * paramScale, 0.0f), 1.0f);
  // The squares of the two gains sum to 1: x = 0.5 gives about 0.707 on both sides.
  v.panLeft = std::sqrt(1.0f - x);
  v.panRight = std::sqrt(x);
  const float d = p[param::filterBalance] - paramCentre;
  const float f = d / 64.0f;
  // Only one filter is turned down at a time: d = 32 gives levels 0.5 and 1, d = -32 gives 1 and
  // 0.5.
  if (roundToInt(d) >= 0) {
    v.filter1Level = 1.0f - f;
    v.filter2Level = 1.0f;
  } else {
    v.filter1Level = 1.0f;
    v.filter2Level = 1.0f + f;
  }
  // The oscillators' pitch follows the key and the transpose too.
  const bool noteChanged = v.note != v.appliedNote || changed(param::transpose, 1);
  for (int i = 0; i < kOscillatorsPerVoice; ++i) {
    const int first = param::osc1Mode + i * param::kOscStride;
    if (noteChanged || changed(first, param::kOscStride)) set(v.osc[i], p + first);
  }
  if (changed(param::filter1Mode, param::kFilterStride)) set(v.filter[0], p + param::filter1Mode);
  if (changed(param::filter2Mode, param::kFilterStride)) set(v.filter[1], p + param::filter2Mode);
  if (changed(param::distMode, kDistortionParamCount)) set(v.distortion, p + param::distMode);
}

}  // namespace

void applyParams(Voice& v, const float* p) {
  // A unit whose parameters are those it was set with last is not set again.
  const Changed changed{v, p, v.appliedValid != 0};
  setControl(v, p, changed);
  setRender(v, p, changed);
  // The record is updated after both halves, since `changed` reads it through its reference to the
  // voice.
  v.appliedValid = 1;
  v.appliedNote = v.note;
  std::memcpy(v.appliedParams, p, sizeof v.appliedParams);
}

void applyControlParams(Voice& v, const float* p) {
  // Half an update leaves the stored copy out of step with the units, so the next applyParams must
  // set them all.
  v.appliedValid = 0;
  setControl(v, p, Changed{v, p, false});
}

void applyRenderParams(Voice& v, const float* p) {
  v.appliedValid = 0;
  setRender(v, p, Changed{v, p, false});
}

void noteOn(Voice& v, int note, int velocity) {
  // appliedNote keeps the old key, so the next applyParams sees a new one and sets the oscillators
  // again.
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
  // Mode 2 starts from silence: clearing the gain as well makes the next ramp rise from 0.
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

// The envelopes see the closed gate at the next tick; the engine frees the voice once the first
// one is off.
void noteOff(Voice& v) { v.gate = 0; }

namespace {

bool modeReadsAuxBus(int32_t mode) {
  // Only the low three bits select the mode, so 9 counts as 1.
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

// Answers from parameters not yet applied, rounding the modes first; readsAuxBus looks at the
// modes the oscillators hold now.
bool paramsReadAuxBus(const float* p) {
  return modeReadsAuxBus(roundToInt(p[param::osc1Mode])) || modeReadsAuxBus(roundToInt(p[param::osc2Mode])) ||
         modeReadsAuxBus(roundToInt(p[param::osc3Mode]));
}

void tick(Voice& v) {
  tick(v.env[0], v.gate);
  tick(v.env[1], v.gate);
  tick(v.lfo[0]);
  tick(v.lfo[1]);
  // Spreads the change over one block: from gain 0.25 to a target of 0.5 in 128 frames, the step
  // is 0.25 / 128, about 0.00195. The envelopes must step first, as the target is their new
  // output.
  v.gainStep = (v.env[0].output * paramScale - v.gain) * v.inverseBlockLength;
}

}  // namespace orvo
