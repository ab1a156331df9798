// The format library: the parameter table against the names the engine
// reads by, and the two readers filling the same view.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "data/tune_module.h"
#include "format/module_reader.h"
#include "format/module_writer.h"
#include "format/params.h"
#include "player/random_modules.h"

namespace orvo {
namespace {

// The table's rows sit at the indices the engine reads them by: the first
// and last of every unit's run, across all three tables.
TEST(ParamTable, NamesSitAtTheIndicesTheEngineUses) {
  const std::span<const ParamInfo> patch = patchParams();
  const std::span<const ParamInfo> global = globalParams();
  ASSERT_EQ(patch.size(), size_t(kPatchParamCount));
  ASSERT_EQ(global.size(), size_t(kGlobalParamCount));
  const std::pair<int, const char*> voice[] = {
      {param::pan, "pan"},           {param::osc1Mode, "osc1Mode"},         {param::osc3Volume, "osc3Volume"},
      {param::filter1Mode, "filter1Mode"}, {param::filter2Resonance, "filter2Resonance"},
      {param::filterRouting, "filterRouting"}, {param::distMode, "distMode"}, {param::distParam2, "distParam2"},
      {param::env1Attack, "env1Attack"}, {param::env2Amplify, "env2Amplify"}, {param::lfo1Mode, "lfo1Mode"},
      {param::lfo2Amplify, "lfo2Amplify"}, {param::voiceKeySync, "voiceKeySync"}};
  for (auto [index, name] : voice) EXPECT_STREQ(patch[index].name, name) << index;
  const std::pair<param::Channel, const char*> channel[] = {
      {param::chanVolume, "chanVolume"},     {param::delaySend, "delaySend"}, {param::boost, "boost"},
      {param::chanDistMode, "chanDistMode"}, {param::chorusAmount, "chorusAmount"},
      {param::chorusModPhase, "chorusModPhase"}, {param::compMode, "compMode"}, {param::compOutGain, "compOutGain"}};
  for (auto [index, name] : channel) EXPECT_STREQ(patch[patchByte(index)].name, name) << index;
  const std::pair<int, const char*> globals[] = {{param::reverbTime, "reverbTime"},
                                                 {param::delayAmount, "delayAmount"},
                                                 {param::masterLowCut, "masterLowCut"},
                                                 {param::masterCompMode, "masterCompMode"},
                                                 {param::masterCompOutGain, "masterCompOutGain"}};
  for (auto [index, name] : globals) EXPECT_STREQ(global[index].name, name) << index;

  // Names are unique across both tables (a bank key names one byte), and
  // every default lies in its range.
  for (const auto* table : {&patch, &global})
    for (const ParamInfo& p : *table) {
      EXPECT_LE(p.defaultValue, p.maximum) << p.name;
      const bool inPatch = findParam(patch, p.name) >= 0, inGlobal = findParam(global, p.name) >= 0;
      EXPECT_NE(inPatch, inGlobal) << p.name;
      EXPECT_EQ(&(*table)[findParam(*table, p.name)], &p) << p.name;
    }
  EXPECT_EQ(findParam(patch, "nothing"), -1);
  EXPECT_EQ(findModeName(patch[param::filter1Mode], "ladderhighpass"), 7);
  EXPECT_STREQ(routeSources()[static_cast<int>(ModSource::Key)], "key");
}

void expectSameView(const TuneModule& a, const TuneModule& b, const std::string& what) {
  EXPECT_EQ(a.ticksPerBeat, b.ticksPerBeat) << what;
  EXPECT_EQ(a.ticksPerBeatScaled, b.ticksPerBeatScaled) << what;
  EXPECT_EQ(a.songLength, b.songLength) << what;
  EXPECT_EQ(a.globalEventCount, b.globalEventCount) << what;
  EXPECT_EQ(a.globalEvents, b.globalEvents) << what;
  for (int c = 0; c < kChannelCount; ++c)
    for (int l = 0; l < kListsPerChannel; ++l) {
      EXPECT_EQ(a.channels[c].counts[l], b.channels[c].counts[l]) << what << " channel " << c << " list " << l;
      EXPECT_EQ(a.channels[c].lists[l], b.channels[c].lists[l]) << what << " channel " << c << " list " << l;
    }
  EXPECT_EQ(a.globalParams, b.globalParams) << what;
  EXPECT_EQ(a.patchMap, b.patchMap) << what;
  EXPECT_EQ(a.speechBlock, b.speechBlock) << what;
  for (int i = 0; i < kSpeechTextSlots; ++i) EXPECT_EQ(a.speechTexts[i], b.speechTexts[i]) << what << " text " << i;
}

// The compiled-in module's reader and the checked reader walk the same way:
// on every module the checked one accepts, they fill identical views.
TEST(ModuleReader, TrustedAndCheckedReadersFillTheSameView) {
  TuneModule trusted, checked;
  std::string error;
  ASSERT_TRUE(parse(trusted, tuneModule));
  ASSERT_TRUE(readModule(checked, tuneModule, tuneModuleSize, error)) << error;
  expectSameView(trusted, checked, "the compiled-in tune");

  std::mt19937 rng(11);
  for (int i = 0; i < 100; ++i) {
    test::TestModule m = test::randomModule(rng);
    if (i % 3 == 0) m.texts.clear();
    if (i % 5 == 0) m.texts = {"a", "b", "c"};
    const std::vector<uint8_t> bytes = test::buildModule(m);
    ASSERT_TRUE(parse(trusted, bytes.data()));
    ASSERT_TRUE(readModule(checked, bytes.data(), bytes.size(), error)) << error;
    expectSameView(trusted, checked, "random module " + std::to_string(i));
  }
}

// Writing a module's lists back gives the same bytes.
TEST(ModuleReader, ListsReadBackWriteTheSameModule) {
  Tune tune;
  std::string error;
  ASSERT_TRUE(readTune(tuneModule, tuneModuleSize, tune, error)) << error;
  EXPECT_EQ(writeModule(tune), std::vector<uint8_t>(tuneModule, tuneModule + tuneModuleSize));
}

}  // namespace
}  // namespace orvo
