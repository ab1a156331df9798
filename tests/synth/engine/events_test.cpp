// The event parser: running status, framing of every message, system
// messages, the reset, and the state after init.
#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "synth/units/numeric.h"

namespace orvo::test {
namespace {

int voicesInUse(EngineRig& rig) {
  int32_t counts[kChannelCount + 1];
  getVoiceCounts(rig.engine.get(), counts);
  return counts[kChannelCount];
}

TEST(Events, StateAfterInit) {
  for (const auto& [rate, block] : {std::pair{44100, 128}, std::pair{22050, 64}, std::pair{48000, 140}}) {
    EngineRig rig({PatchSpec{}}, rate);
    EXPECT_EQ(getBlockLength(rig.engine.get()), block);
    for (int c = 0; c < kChannelCount; ++c) {
      for (int n = 0; n < 7; ++n) EXPECT_EQ(rig.e().channelControls[c].bytes[n], 0);
      EXPECT_EQ(rig.e().channelControls[c].bytes[7], 127);
    }
    EXPECT_EQ(voicesInUse(rig), 0);
  }
  EXPECT_EQ(instanceSize(), sizeof(SynthEngine));
}

TEST(Events, RunningStatusCarriesAcrossCalls) {
  EngineRig rig({PatchSpec{}});
  rig.send({0x92, 60, 100});
  rig.send({62, 90});  // data bytes of the previous buffer's status
  EXPECT_EQ(rig.e().voiceChannel[1], 2);
  EXPECT_EQ(rig.e().voices[1].note, 62);
  EXPECT_EQ(rig.e().voices[1].velocity, 90.0f);
}

TEST(Events, DataBeforeAnyStatusEndsTheCall) {
  EngineRig rig({PatchSpec{}});
  rig.send({60, 100, 0x90, 60, 100});
  EXPECT_EQ(voicesInUse(rig), 0);
  EXPECT_EQ(rig.e().runningStatus, 0);
}

TEST(Events, EveryMessageConsumesItsDataBytes) {
  EngineRig rig({PatchSpec{}});
  rig.send({0xA0, 60, 100,       // key pressure
            0xD0, 5,             // channel pressure
            0xE0, 1, 2,          // pitch bend
            0xB0, 0, 9, 8, 9, 121, 9,  // controllers without action
            0xF8, 1, 2,          // system message, stray data skipped
            0xFE,                //
            0xB1, 3, 0x85,       // controller value stored unmasked
            0x90, 61, 100});
  EXPECT_EQ(voicesInUse(rig), 1);
  EXPECT_EQ(rig.e().voices[0].note, 61);
  EXPECT_EQ(rig.e().channelControls[1].bytes[3], 0x85);
  EXPECT_EQ(rig.e().runningStatus, 0x90);
}

TEST(Events, SystemResetRestartsTheEngineInPlace) {
  EngineRig rig({PatchSpec{}, PatchSpec{}});
  rig.send({0xC3, 1, 0xB3, 7, 20, 0x93, 60, 100});
  rig.renderFrames(300);
  rig.send({0xFF, 61, 100, 0x90, 62, 100});  // the data byte after the reset ends the parse
  EXPECT_EQ(voicesInUse(rig), 0);
  EXPECT_EQ(rig.e().channelControls[3].bytes[0], 0);
  EXPECT_EQ(rig.e().channelControls[3].bytes[7], 127);
  EXPECT_EQ(rig.e().runningStatus, 0);
  EXPECT_EQ(rig.e().blockRemaining, 0);
  EXPECT_EQ(rig.e().globalParams[12], 0.0f);  // globals wait for the host
  // Nothing of the previous run is left: the output is the master chain's silence.
  for (float s : rig.renderFrames(256)) EXPECT_EQ(s, 0.0f);
}

TEST(Events, InitClearsAPlayingEngine) {
  PatchSpec patch;
  patch.set(param::osc1Mode, 1).set(param::osc1Color, 40).set(param::env1Release, 90);
  EngineRig fresh({patch});
  EngineRig used({patch});
  used.send({0x90, 60, 100, 0x95, 70, 100});
  used.renderFrames(1000);
  init(used.engine.get(), used.patchMap.data(), kNominalSampleRate, 1);
  setGlobals(used.engine.get(), used.globals.data());
  for (EngineRig* rig : {&fresh, &used}) rig->send({0x90, 64, 100});
  EXPECT_EQ(fresh.renderFrames(2000), used.renderFrames(2000));
}

}  // namespace
}  // namespace orvo::test
