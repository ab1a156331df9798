// The parameter table of patches and of the global block.
#include "format/params.h"

#include <cctype>

namespace orvo {
namespace {

// Position in the array is the byte value, for findModeName returns the index and the defaults in
// the table are indexes too. Moving a name changes both: osc1Mode starts at 1, TriSaw, while
// osc2Mode and osc3Mode start at 0, Off.
constexpr const char* kOscModes[] = {"Off", "TriSaw", "Pulse", "Sine", "Noise", "FM", "AuxA", "AuxB"};
constexpr const char* kFilterModes[] = {"Off",  "LowPass", "BandPass",      "HighPass",
                                        "Notch", "Peak",   "LadderLowPass", "LadderHighPass"};
// Shared by distMode and chanDistMode, so an edit here changes the voice and the channel strip
// together. The twelve names cover values 0 to 11, though the table accepts numbers up to 127.
constexpr const char* kDistModes[] = {"Off",           "Overdrive",      "Clip",
                                      "BitCrusher",    "Decimator",      "FilterLowPass",
                                      "FilterBandPass", "FilterHighPass", "FilterNotch",
                                      "FilterPeak",    "FilterLadderLowPass", "FilterLadderHighPass"};
// There is no Off entry here: value 0 is Saw, and the default of 3 makes both LFOs a Sine.
constexpr const char* kLfoModes[] = {"Saw", "Triangle", "Pulse", "Sine", "SampleAndHold"};
constexpr const char* kLfoPolarity[] = {"Positive", "Negative", "Bipolar"};
constexpr const char* kRouting[] = {"Single", "Serial", "Parallel"};
constexpr const char* kKeySync[] = {"Free", "Phase", "Voice"};
constexpr const char* kFxOrder[] = {"DistortionFirst", "ChorusFirst"};
// Shared by compMode and masterCompMode, whose default of 0 must stay Off for both compressors to
// start bypassed.
constexpr const char* kCompModes[] = {"Off", "Peak", "RMS"};
constexpr const char* kStereoLink[] = {"Linked", "Stereo"};

// Every parameter is read as 0..127: the units convert the byte with
// paramScale and paramCentre, and a mode selector with its low bits.
constexpr uint8_t kMaximum = 127;

// The initializers go by position, so they must follow the field order of ParamInfo. The empty
// name list makes findModeName answer -1 for these entries.
constexpr ParamInfo num(const char* name, uint8_t value) { return {name, kMaximum, value, ParamKind::Number, {}}; }
// The default is fixed at 0, so a flag that starts set needs its own initializer. The maximum is
// still 127, not 1.
constexpr ParamInfo flag(const char* name) { return {name, kMaximum, 0, ParamKind::Flag, {}}; }
// N is deduced from the array, so a name added to a list lengthens the span with no count to
// update. The default is not compared with N; it has to be a valid index by hand.
template <size_t N>
constexpr ParamInfo named(const char* name, uint8_t value, const char* const (&names)[N]) {
  // The span points at the array and copies nothing, so the names must outlive the table. The
  // arrays above do, being constants at namespace scope.
  return {name, kMaximum, value, ParamKind::Named, std::span<const char* const>(names, N)};
}

// Defaults are neutral: one triangle oscillator at full level through no
// filter and no distortion, an organ envelope, every effect of the strip
// bypassed and nothing sent anywhere.
constexpr ParamInfo kPatchParams[kPatchParamCount] = {
    num("pan", 64),
    num("transpose", 64),
    named("osc1Mode", 1, kOscModes),
    flag("osc1Ring"),
    num("osc1Transpose", 64),
    num("osc1Detune", 64),
    num("osc1Color", 64),
    num("osc1Volume", 127),
    named("osc2Mode", 0, kOscModes),
    flag("osc2Ring"),
    num("osc2Transpose", 64),
    num("osc2Detune", 64),
    num("osc2Color", 64),
    num("osc2Volume", 127),
    named("osc3Mode", 0, kOscModes),
    flag("osc3Ring"),
    num("osc3Transpose", 64),
    num("osc3Detune", 64),
    num("osc3Color", 64),
    num("osc3Volume", 127),
    named("filter1Mode", 0, kFilterModes),
    num("filter1Cutoff", 127),
    num("filter1Resonance", 0),
    named("filter2Mode", 0, kFilterModes),
    num("filter2Cutoff", 127),
    num("filter2Resonance", 0),
    named("filterRouting", 0, kRouting),
    num("filterBalance", 64),
    named("distMode", 0, kDistModes),
    num("distInputGain", 32),
    num("distParam1", 127),
    num("distParam2", 64),
    num("env1Attack", 0),
    num("env1Decay", 0),
    num("env1Sustain", 127),
    num("env1SustainTime", 64),
    num("env1Release", 32),
    num("env1Amplify", 127),
    num("env2Attack", 0),
    num("env2Decay", 0),
    num("env2Sustain", 127),
    num("env2SustainTime", 64),
    num("env2Release", 32),
    num("env2Amplify", 127),
    named("lfo1Mode", 3, kLfoModes),
    flag("lfo1KeySync"),
    flag("lfo1EnvMode"),
    num("lfo1Rate", 64),
    num("lfo1Phase", 0),
    named("lfo1Polarity", 0, kLfoPolarity),
    num("lfo1Amplify", 127),
    named("lfo2Mode", 3, kLfoModes),
    flag("lfo2KeySync"),
    flag("lfo2EnvMode"),
    num("lfo2Rate", 64),
    num("lfo2Phase", 0),
    named("lfo2Polarity", 0, kLfoPolarity),
    num("lfo2Amplify", 127),
    named("voiceKeySync", 0, kKeySync),
    // channel strip
    num("chanVolume", 100),
    num("auxAReturn", 0),
    num("auxBReturn", 0),
    num("auxASend", 0),
    num("auxBSend", 0),
    num("reverbSend", 0),
    num("delaySend", 0),
    named("fxOrder", 0, kFxOrder),
    num("boost", 0),
    named("chanDistMode", 0, kDistModes),
    num("chanDistInputGain", 32),
    num("chanDistParam1", 127),
    num("chanDistParam2", 64),
    num("chorusAmount", 64),
    num("chorusFeedback", 64),
    num("chorusDelayLeft", 24),
    num("chorusDelayRight", 32),
    num("chorusModRate", 40),
    num("chorusModDepth", 24),
    num("chorusModPhase", 96),
    named("compMode", 0, kCompModes),
    named("compStereoLink", 0, kStereoLink),
    flag("compAutoGain"),
    num("compLookahead", 0),
    num("compThreshold", 64),
    num("compRatio", 64),
    num("compAttack", 32),
    num("compRelease", 64),
    num("compOutGain", 64),
};

// Globals: a moderate room whose level the sends decide, the delay silent
// (amount 64 is no wet signal), no master cut, the master compressor off.
constexpr ParamInfo kGlobalParams[kGlobalParamCount] = {
    num("reverbTime", 80),
    num("reverbHighDamp", 96),
    num("reverbLowCut", 16),
    num("reverbInputGain", 64),
    num("delayAmount", 64),
    num("delayFeedback", 64),
    num("delayTimeLeft", 32),
    num("delayTimeRight", 48),
    num("delayModRate", 0),
    num("delayModDepth", 0),
    num("delayModPhase", 64),
    num("masterLowCut", 0),
    num("masterHighCut", 127),
    named("masterCompMode", 0, kCompModes),
    named("masterCompStereoLink", 0, kStereoLink),
    flag("masterCompAutoGain"),
    num("masterCompLookahead", 0),
    num("masterCompThreshold", 64),
    num("masterCompRatio", 64),
    num("masterCompAttack", 32),
    num("masterCompRelease", 64),
    num("masterCompOutGain", 64),
};

// Ordered by ModSource value: velocity is 0, cc1 to cc7 are 1 to 7, env1 is 8 and key is 12. A
// surplus name does not compile, but a shortfall would leave null pointers at the end.
constexpr const char* kRouteSources[kModSourceCount] = {"velocity", "cc1",  "cc2",  "cc3",  "cc4",
                                                        "cc5",      "cc6",  "cc7",  "env1", "env2",
                                                        "lfo1",     "lfo2", "key"};

// Characters are compared one byte at a time. The casts are needed because tolower is undefined
// for a negative char, which a byte above 127 can be where char is signed.
bool equalNoCase(std::string_view a, std::string_view b) {
  // Equal lengths are what keep b[i] in range below; they also rule out prefixes, so "Low" does
  // not match "LowPass".
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

// These spans view static tables, so callers may keep them for the whole run. Each carries its
// table's length.
std::span<const ParamInfo> patchParams() { return kPatchParams; }
std::span<const ParamInfo> globalParams() { return kGlobalParams; }
std::span<const char* const> routeSources() { return kRouteSources; }

// Case matters here, unlike in findModeName. In the patch table the result is also the patch byte:
// "osc1Ring" gives 3 and "chanVolume" gives 59.
int findParam(std::span<const ParamInfo> table, std::string_view name) {
  for (size_t i = 0; i < table.size(); ++i)
    if (name == table[i].name) return static_cast<int>(i);
  // Test for -1 before narrowing the result to a byte, where it would turn into 255.
  return -1;
}

// The index found is the value to store: "lowpass" against the filter modes gives 1. Number and
// Flag entries have no names, so the loop does not run and the answer is -1.
int findModeName(const ParamInfo& info, std::string_view name) {
  for (size_t i = 0; i < info.names.size(); ++i)
    if (equalNoCase(name, info.names[i])) return static_cast<int>(i);
  return -1;
}

}  // namespace orvo
