// applyParams sets again only the units whose parameters changed since the
// last applyParams: each voice parameter moved alone must give the settings
// that applying every unit gives, and the settings that applyControlParams
// or applyRenderParams made in between must not be taken for applyParams'.
#include <gtest/gtest.h>

#include <cstring>

#include "format/params.h"
#include "synth/engine/voice.h"

namespace orvo {
namespace {

namespace P = param;

// Parameters with every unit on and every field away from its reset value.
void baseParams(float p[kVoiceParamCount]) {
  for (int i = 0; i < kVoiceParamCount; ++i) p[i] = static_cast<float>(20 + (i * 37) % 90);
  p[P::osc1Mode] = 1;
  p[P::osc2Mode] = 2;
  p[P::osc3Mode] = 4;
  p[P::filter1Mode] = 6;
  p[P::filter2Mode] = 2;
  p[P::filterRouting] = 1;
  p[P::distMode] = 1;
  p[P::lfo1Mode] = 2;
  p[P::lfo2Mode] = 3;
}

// Every unit set from p, by the calls that set every unit.
void setEveryUnit(Voice& v, const float* p) {
  applyControlParams(v, p);
  applyRenderParams(v, p);
}

// The voices' settings and state, the record of the last applyParams aside.
void expectSameSettings(const Voice& got, Voice want, const char* what, int param) {
  want.appliedValid = got.appliedValid;
  want.appliedNote = got.appliedNote;
  std::memcpy(want.appliedParams, got.appliedParams, sizeof want.appliedParams);
  EXPECT_EQ(std::memcmp(&got, &want, sizeof(Voice)), 0) << what << ", parameter " << param;
}

TEST(VoiceParams, EachParameterMovedAloneSetsItsUnit) {
  const SampleRateConstants rates = sampleRateConstantsFor(44100);
  float base[kVoiceParamCount];
  baseParams(base);
  for (int i = 0; i < kVoiceParamCount; ++i) {
    float moved[kVoiceParamCount];
    std::memcpy(moved, base, sizeof moved);
    moved[i] = i == P::filter1Mode || i == P::filter2Mode ? 1.0f : moved[i] + 3.0f;
    Voice got{}, want{};
    SeedSequence seedsA{3}, seedsB{3};
    init(got, rates, seedsA);
    init(want, rates, seedsB);
    applyParams(got, base);
    noteOn(got, 52, 100);
    applyParams(got, moved);
    setEveryUnit(want, base);
    noteOn(want, 52, 100);
    setEveryUnit(want, moved);
    expectSameSettings(got, want, "moved", i);
  }
}

TEST(VoiceParams, SettingsMadeOutsideApplyParamsAreSetAgain) {
  const SampleRateConstants rates = sampleRateConstantsFor(44100);
  float base[kVoiceParamCount], other[kVoiceParamCount];
  baseParams(base);
  for (int i = 0; i < kVoiceParamCount; ++i) other[i] = base[i] + 5.0f;
  using Apply = void (*)(Voice&, const float*);
  const struct {
    const char* name;
    Apply between;
  } cases[] = {{"control", applyControlParams}, {"render", applyRenderParams}};
  for (const auto& c : cases) {
    Voice got{}, want{};
    SeedSequence seedsA{3}, seedsB{3};
    init(got, rates, seedsA);
    init(want, rates, seedsB);
    applyParams(got, base);
    c.between(got, other);
    applyParams(got, base);
    setEveryUnit(want, base);
    c.between(want, other);
    setEveryUnit(want, base);
    expectSameSettings(got, want, c.name, -1);
  }
}

}  // namespace
}  // namespace orvo
