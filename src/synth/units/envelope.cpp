/*
 * Moves a level through attack, decay, sustain and release at control rate, steered by the gate.
 * tick calls the current state's function from a table; a function that only changes state returns
 * true and the next one runs in the same tick, while one that has dealt with the level returns
 * false. The states share one level, so attack and release start from wherever it stands.
 */
#include "synth/units/envelope.h"

#include "synth/units/constants.h"
#include "synth/units/numeric.h"

namespace orvo {

namespace {

// One state's step. Returns true when it handed over to another state that
// must run within the same tick.
using StepFn = bool (*)(Envelope&, int32_t gate);

bool stepOff(Envelope& env, int32_t gate) {
  if (gate != 0) {
    env.state = EnvelopeState::Attack;
    return true;
  }
  env.level = 0.0f;
  return false;
}

bool stepAttack(Envelope& env, int32_t gate) {
  if (gate == 0) {
    env.state = EnvelopeState::Release;
    return true;
  }
  env.level = env.level + env.attackStep;
  if (env.level >= kEnvelopeFullLevel) {
    env.level = kEnvelopeFullLevel;
    env.state = EnvelopeState::Decay;
  }
  return false;
}

bool stepDecay(Envelope& env, int32_t gate) {
  if (gate == 0) {
    env.state = EnvelopeState::Release;
    return true;
  }
  env.level = env.level * env.decayFactor;
  // The sustain level is tested first, so the silence branch is reached only while the level is
  // still above it, as happens with a sustain of 0.
  if (env.level <= env.sustainLevel) {
    env.level = env.sustainLevel;
    env.state = EnvelopeState::Sustain;
  } else if (env.level <= silenceLevel) {
    env.level = 0.0f;
    env.state = EnvelopeState::Off;
  }
  return false;
}

bool stepSustain(Envelope& env, int32_t gate) {
  if (gate == 0) {
    env.state = EnvelopeState::Release;
    return true;
  }
  env.level = env.level * env.sustainFactor;
  if (env.level <= silenceLevel) {
    env.level = 0.0f;
    env.state = EnvelopeState::Off;
  } else if (env.level >= kEnvelopeFullLevel) {
    env.level = kEnvelopeFullLevel;
  }
  return false;
}

bool stepRelease(Envelope& env, int32_t gate) {
  if (gate != 0) {
    env.state = EnvelopeState::Attack;  // a held key rises again from here
    return true;
  }
  env.level = env.level * env.releaseFactor;
  if (env.level <= silenceLevel) {
    env.level = 0.0f;
    env.state = EnvelopeState::Off;
  }
  return false;
}

constexpr StepFn kStep[5] = {stepOff, stepAttack, stepDecay, stepSustain, stepRelease};

}  // namespace

void init(Envelope& env) {
  env.output = 0.0f;
  env.level = 0.0f;
  env.attackStep = 0.0f;
  env.decayFactor = 0.0f;
  env.sustainLevel = 0.0f;
  env.sustainFactor = 0.0f;
  env.releaseFactor = 0.0f;
  env.amplitude = 0.0f;
  reset(env);
}

// The kept level lasts only if the next tick has its gate on; with the gate off, stepOff clears
// it.
void reset(Envelope& env) { env.state = EnvelopeState::Off; }

void set(Envelope& env, const float* params) {
  // Parameter 0 gives a step of 128, full level in one tick; 128 gives 1/32, which takes 4096
  // ticks from zero.
  env.attackStep = pow2(7.0f - params[0] * 0.09375f);
  env.decayFactor = 1.0f - rateCurve(1.0f - params[1] * paramScale);
  env.sustainLevel = params[2];
  // 64 gives a factor of 1 and holds the level; lower values let it fall and higher ones let it
  // rise towards the cap.
  env.sustainFactor = pow2((params[3] - paramCentre) * 0.00193749997f);
  env.releaseFactor = 1.0f - rateCurve(1.0f - params[4] * paramScale);
  env.amplitude = params[5] * paramScale;
}

void tick(Envelope& env, int32_t gate) {
  // Every hand-over goes to a state whose step ends the tick, so this runs at
  // most three steps (Off -> Attack -> Release).
  while (kStep[static_cast<int32_t>(env.state) % 5](env, gate)) {
  }
  env.output = env.level * env.amplitude;
}

}  // namespace orvo
