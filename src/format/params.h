// The parameter table: every byte of a patch's 59 voice and 29 channel
// parameters and of the 22 global parameters, by index, with its name (the
// name a patch bank writes), the range the engine reads (0..maximum), the
// bank's neutral default, and how else a bank may write the value (a flag,
// or the names of a mode's values). Route sources are named here too.
//
// The engine reads parameters through the enumerations below; a voice
// parameter's index is its patch byte and its route destination, a channel
// parameter's patch byte (and destination) is kFirstChannelDestination + index.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "format/layout.h"

namespace orvo {

namespace param {

// Voice parameters, patch bytes 0..58.
enum Voice : int {
  pan, transpose,
  osc1Mode, osc1Ring, osc1Transpose, osc1Detune, osc1Color, osc1Volume,
  osc2Mode, osc2Ring, osc2Transpose, osc2Detune, osc2Color, osc2Volume,
  osc3Mode, osc3Ring, osc3Transpose, osc3Detune, osc3Color, osc3Volume,
  filter1Mode, filter1Cutoff, filter1Resonance,
  filter2Mode, filter2Cutoff, filter2Resonance,
  filterRouting, filterBalance,
  distMode, distInputGain, distParam1, distParam2,
  env1Attack, env1Decay, env1Sustain, env1SustainTime, env1Release, env1Amplify,
  env2Attack, env2Decay, env2Sustain, env2SustainTime, env2Release, env2Amplify,
  lfo1Mode, lfo1KeySync, lfo1EnvMode, lfo1Rate, lfo1Phase, lfo1Polarity, lfo1Amplify,
  lfo2Mode, lfo2KeySync, lfo2EnvMode, lfo2Rate, lfo2Phase, lfo2Polarity, lfo2Amplify,
  voiceKeySync,
  voiceParamEnd
};

// Channel parameters, patch bytes 59..87, indexed from 0.
enum Channel : int {
  chanVolume, auxAReturn, auxBReturn, auxASend, auxBSend, reverbSend, delaySend,
  fxOrder, boost,
  chanDistMode, chanDistInputGain, chanDistParam1, chanDistParam2,
  chorusAmount, chorusFeedback, chorusDelayLeft, chorusDelayRight, chorusModRate,
  chorusModDepth, chorusModPhase,
  compMode, compStereoLink, compAutoGain, compLookahead, compThreshold, compRatio,
  compAttack, compRelease, compOutGain,
  channelParamEnd
};

// Global parameters, bytes 0..21 of the global block.
enum Global : int {
  reverbTime, reverbHighDamp, reverbLowCut, reverbInputGain,
  delayAmount, delayFeedback, delayTimeLeft, delayTimeRight, delayModRate, delayModDepth,
  delayModPhase,
  masterLowCut, masterHighCut,
  masterCompMode, masterCompStereoLink, masterCompAutoGain, masterCompLookahead,
  masterCompThreshold, masterCompRatio, masterCompAttack, masterCompRelease, masterCompOutGain,
  globalParamEnd
};

// Steps between the parameters of the three oscillators, the two filters,
// envelopes and LFOs.
inline constexpr int kOscStride = osc2Mode - osc1Mode;
inline constexpr int kFilterStride = filter2Mode - filter1Mode;
inline constexpr int kEnvStride = env2Attack - env1Attack;
inline constexpr int kLfoStride = lfo2Mode - lfo1Mode;

// Patch byte (and route destination) of a channel parameter.
constexpr int patchByte(Channel c) { return kFirstChannelDestination + c; }

static_assert(voiceParamEnd == kVoiceParamCount);
static_assert(channelParamEnd == kChannelParamCount);
static_assert(globalParamEnd == kGlobalParamCount);
static_assert(osc3Mode - osc2Mode == kOscStride && kOscStride == 6);
static_assert(lfo2Amplify - lfo2Mode == lfo1Amplify - lfo1Mode);

}  // namespace param

// Route sources (ModRoute byte 0); values above 12 act as 12.
enum class ModSource : int32_t {
  Velocity = 0,
  // 1..7: controllers 1..7 of the channel
  Envelope1 = 8,
  Envelope2 = 9,
  Lfo1 = 10,
  Lfo2 = 11,
  Key = 12,  // (note - 48) * 2
};

// How a parameter's value may be written in a bank besides a plain number.
enum class ParamKind : uint8_t {
  Number,  // 0..maximum
  Flag,    // also true / false
  Named,   // also one of `names` (the value is the index)
};

struct ParamInfo {
  const char* name;
  uint8_t maximum;       // the engine reads 0..maximum
  uint8_t defaultValue;  // a bank's neutral setting
  ParamKind kind;
  std::span<const char* const> names;  // mode names by value, for Named
};

// Patch bytes 0..87: the 59 voice parameters, then the 29 channel parameters.
std::span<const ParamInfo> patchParams();
std::span<const ParamInfo> globalParams();

// Index of a name in the table, or -1.
int findParam(std::span<const ParamInfo> table, std::string_view name);

// Route sources by ModSource value: "velocity", "cc1".."cc7", "env1",
// "env2", "lfo1", "lfo2", "key".
std::span<const char* const> routeSources();

// Value of a mode name of `info` (case does not matter), or -1.
int findModeName(const ParamInfo& info, std::string_view name);

}  // namespace orvo
