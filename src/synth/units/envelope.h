// Envelope: control-rate ADSR with linear attack, exponential decay,
// sustain drift and release; output = level * amplitude, level in 0..128.
#pragma once

#include <cstdint>

namespace orvo {

enum class EnvelopeState : int32_t { Off, Attack, Decay, Sustain, Release };

inline constexpr float silenceLevel = 1.22070312e-04f;  // 2^-13
inline constexpr float kEnvelopeFullLevel = 128.0f;

struct Envelope {
  float output;
  EnvelopeState state;
  float level;
  // settings (derived by set)
  float attackStep;
  float decayFactor;
  float sustainLevel;
  float sustainFactor;
  float releaseFactor;
  float amplitude;
};

// Every field: level, output and settings 0, Off.
void init(Envelope& env);
// Off; the level stays, so a voice started again rises from where it was.
void reset(Envelope& env);
// params: attack, decay, sustain, sustain time, release, amplify
void set(Envelope& env, const float* params);
void tick(Envelope& env, int32_t gate);

}  // namespace orvo
