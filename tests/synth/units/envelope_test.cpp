// Envelope state walks: one row per tick of gate, expected state and level.
#include "synth/units/envelope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "synth/units/numeric.h"

namespace orvo {
namespace {

using S = EnvelopeState;

// The state and level are those expected after the tick, not before it.
struct Step {
  int gate;
  S state;
  float level;
};

struct Walk {
  std::string name;
  float params[6];  // attack, decay, sustain, sustain time, release, amplify
  float startLevel;
  S startState;
  std::vector<Step> steps;
};

// The argument 0.5 is parameter 64 divided by 128, matching the decay and release settings in the
// walks.
const float kDecay64 = 1.0f - rateCurve(0.5f);
const float kRelease64 = 1.0f - rateCurve(0.5f);
// The exponent counts steps above 64, the sustain time that holds the level. From 100 the level
// goes to about 108.8 and 118.4, and a third step would give 128.9, so it stops at 128.
const float kRise127 = pow2(63.0f * 0.00193749997f);  // about 1.088 per tick

TEST(Envelope, StateWalks) {
  const std::vector<Walk> walks = {
      {"attack 0 reaches full level and decays in the same tick",
       {0, 64, 100, 64, 64, 128}, 0.0f, S::Attack, {{1, S::Decay, 128.0f}, {1, S::Decay, 128.0f * kDecay64}}},
      {"decay 0 drops to the sustain level at once", {0, 0, 100, 64, 64, 128}, 0.0f, S::Attack,
       {{1, S::Decay, 128.0f}, {1, S::Sustain, 100.0f}, {1, S::Sustain, 100.0f}}},
      {"sustain level 0 after an instant decay ends the next tick", {0, 0, 0, 64, 64, 128}, 0.0f, S::Attack,
       {{1, S::Decay, 128.0f}, {1, S::Sustain, 0.0f}, {1, S::Off, 0.0f}}},
      {"attack 64 climbs by 2 per tick", {64, 0, 100, 64, 64, 128}, 10.0f, S::Attack,
       {{1, S::Attack, 12.0f}, {1, S::Attack, 14.0f}}},
      {"releasing during the attack applies a release factor at once", {64, 0, 100, 64, 64, 128}, 10.0f,
       S::Attack, {{0, S::Release, 10.0f * kRelease64}, {0, S::Release, 10.0f * kRelease64 * kRelease64}}},
      {"a held gate in release rises again from the current level", {64, 0, 100, 64, 64, 128}, 50.0f,
       S::Release, {{1, S::Attack, 52.0f}}},
      {"an off envelope with the gate released stays at 0", {0, 0, 100, 64, 64, 128}, 0.0f, S::Off,
       {{0, S::Off, 0.0f}, {0, S::Off, 0.0f}}},
      {"an off envelope with the gate held starts its attack", {64, 0, 100, 64, 64, 128}, 0.0f, S::Off,
       {{1, S::Attack, 2.0f}}},
      {"release 0 ends in one tick", {0, 0, 100, 64, 0, 128}, 100.0f, S::Sustain, {{0, S::Off, 0.0f}}},
      {"sustain time 127 rises to full level and holds it", {0, 0, 100, 127, 64, 128}, 100.0f, S::Sustain,
       {{1, S::Sustain, 100.0f * kRise127},
        {1, S::Sustain, 100.0f * kRise127 * kRise127},
        {1, S::Sustain, 128.0f},
        {1, S::Sustain, 128.0f}}},
  };
  for (const Walk& w : walks) {
    SCOPED_TRACE(w.name);
    Envelope env{};
    init(env);
    set(env, w.params);
    // Level and state are written after set, so a walk can begin in mid-phase without ticking its
    // way there.
    env.level = w.startLevel;
    env.state = w.startState;
    for (size_t i = 0; i < w.steps.size(); ++i) {
      tick(env, w.steps[i].gate);
      EXPECT_EQ(env.state, w.steps[i].state) << "tick " << i;
      // Levels are compared exactly, so the expected values must be multiplied in the same order
      // as the envelope does it.
      EXPECT_EQ(env.level, w.steps[i].level) << "tick " << i;
      EXPECT_EQ(env.output, env.level * w.params[5] * paramScale);
    }
  }
}

TEST(Envelope, RatesAndEnds) {
  Envelope env{};
  const float fast[6] = {0, 0, 100, 64, 127, 64};
  set(env, fast);
  // Attack 0 covers the whole range of 128 in one tick, where attack 64 climbs by 2.
  EXPECT_EQ(env.attackStep, 128.0f);
  EXPECT_EQ(env.decayFactor, 0.0f);
  EXPECT_EQ(env.sustainFactor, 1.0f);
  EXPECT_NEAR(env.releaseFactor, 0.99948, 1e-5);
  EXPECT_EQ(env.amplitude, 0.5f);

  // Attack 64 takes 64 ticks to full level.
  const float params[6] = {64, 64, 0, 64, 64, 128};
  set(env, params);
  reset(env);
  env.level = 0.0f;
  int ticks = 0;
  // The tick that reaches full level also switches to Decay, so it is counted: 128 / 2 = 64.
  while (env.state != S::Decay) {
    tick(env, 1);
    ++ticks;
  }
  EXPECT_EQ(ticks, 64);
  // Sustain level 0 with a finite decay: the decay runs into silence.
  float before = env.level;
  while (env.state == S::Decay) {
    // This keeps the level from before the tick that ends the decay, since that tick sets the
    // level to 0.
    before = env.level;
    tick(env, 1);
  }
  EXPECT_EQ(env.state, S::Off);
  EXPECT_EQ(env.level, 0.0f);
  EXPECT_GT(before, silenceLevel);
  // Together with the check above, this shows that the envelope turned off on the first tick whose
  // decayed level reached the silence threshold, neither earlier nor later.
  EXPECT_LE(before * env.decayFactor, silenceLevel);
}

}  // namespace
}  // namespace orvo
