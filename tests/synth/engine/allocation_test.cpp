// Voice allocation and stealing order, release rules, program changes and
// the channel-wide controllers.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine_fixture.h"

namespace orvo::test {
namespace {

// Patch 0 allows 64 voices, patch 1 one, patch 2 two, patch 3 none.
std::vector<PatchSpec> allocationPatches() {
  std::vector<PatchSpec> p(4);
  // Channels start on program 0, so a test that sends no program change plays with this limit of
  // 64.
  p[0].set(kPatchPolyphonyByte, 64);
  p[1].set(kPatchPolyphonyByte, 1);
  p[2].set(kPatchPolyphonyByte, 2);
  p[3].set(kPatchPolyphonyByte, 0);
  return p;
}

// Fills all 64 voices with held notes 0..63 on channel 0.
void fillAll(EngineRig& rig) {
  // Free voices are taken lowest index first, so on a fresh rig note n lands in voice n and stamps
  // rise with the index.
  for (int n = 0; n < kVoiceCount; ++n) rig.send({0x90, static_cast<uint8_t>(n), 100});
}

struct StealCase {
  std::string name;
  std::function<void(EngineRig&)> setup;
  // Spelled out as status, note, velocity, because the checks read the note from element 1.
  std::vector<uint8_t> noteOn;  // the message whose voice is checked
  int expectedVoice;
  int expectedChannel;
};

TEST(VoiceAllocation, SearchOrderAndStealing) {
  const std::vector<StealCase> cases = {
      {"free voices are taken lowest index first",
       [](EngineRig& r) {
         r.send({0x90, 60, 100, 61, 100, 62, 100});
         r.send({0x80, 61, 0});
         // A release only closes the gate. Without this render voice 1 would still be in use and
         // the new note would go to voice 3.
         r.renderFrames(256);  // voice 1 runs out its release and is freed
       },
       {0x90, 70, 100}, 1, 0},
      {"all held: the voice allocated longest ago, whatever its channel",
       [](EngineRig& r) { fillAll(r); }, {0x91, 70, 100}, 0, 1},
      {"some released: the oldest released voice before any held one",
       [](EngineRig& r) {
         fillAll(r);
         // Note 20 is released before note 10, yet voice 10 is expected: age counts from
         // allocation, not from release.
         r.send({0x80, 20, 0, 10, 0});
       },
       {0x91, 70, 100}, 10, 1},
      {"channel at its limit: its oldest released voice",
       [](EngineRig& r) {
         r.send({0xC2, 2});
         // Voice 0 is older but still held, so released voice 1 is retaken. The 62 free voices
         // don't help a channel at its limit.
         r.send({0x92, 50, 100, 51, 100, 0x82, 51, 0});
       },
       {0x92, 52, 100}, 1, 2},
      {"channel at its limit, all held: its oldest voice",
       [](EngineRig& r) {
         r.send({0xC2, 2});
         // This note occupies voice 0, the oldest of all, so the expected voice 1 shows that the
         // search stays within channel 2.
         r.send({0x90, 40, 100});
         r.send({0x92, 50, 100, 51, 100});
       },
       {0x92, 52, 100}, 1, 2},
      {"polyphony 1 retakes the held voice",
       [](EngineRig& r) {
         r.send({0xC3, 1});
         r.send({0x93, 50, 100});
       },
       {0x93, 55, 100}, 0, 3},
      {"stamps compare unsigned across the counter wrap",
       [](EngineRig& r) {
         // Voices 0..15 get stamps 0xFFFFFFF0..0xFFFFFFFF and voice 16 gets 0, the smallest
         // unsigned value. A signed compare would read voice 0's stamp as -16 and pick that voice
         // instead.
         r.e().noteCounter = 0xFFFFFFF0u;
         fillAll(r);  // voice 16 gets stamp 0
       },
       {0x91, 70, 100}, 16, 1},
  };
  for (const StealCase& c : cases) {
    SCOPED_TRACE(c.name);
    EngineRig rig(allocationPatches());
    c.setup(rig);
    // Read before the send: the new voice is stamped with the counter's old value, and the counter
    // then moves on by one.
    const uint32_t counter = rig.e().noteCounter;
    rig.send(c.noteOn);
    EXPECT_EQ(rig.e().voiceChannel[c.expectedVoice], c.expectedChannel);
    EXPECT_EQ(rig.e().voiceStamp[c.expectedVoice], counter);
    EXPECT_EQ(rig.e().voices[c.expectedVoice].note, c.noteOn[1]);
    EXPECT_EQ(rig.e().voices[c.expectedVoice].gate, 1);
    EXPECT_EQ(rig.e().lastVoice[c.expectedChannel], c.expectedVoice);
    EXPECT_EQ(rig.e().noteCounter, counter + 1);
  }
}

TEST(VoiceAllocation, ReleaseTakesTheFirstHeldVoiceOfTheNote) {
  // A note-on with velocity 0 must act exactly like a note-off.
  for (const std::vector<uint8_t>& release :
       {std::vector<uint8_t>{0x80, 60, 64}, std::vector<uint8_t>{0x90, 60, 0}}) {
    EngineRig rig(allocationPatches());
    rig.send({0x90, 60, 100, 60, 100, 60, 100});
    rig.send(release);
    EXPECT_EQ(rig.e().voices[0].gate, 0);
    EXPECT_EQ(rig.e().voices[1].gate, 1);
    EXPECT_EQ(rig.e().voices[2].gate, 1);
    // Voice 0 still carries note 60 but its gate is already 0, so the search passes on to voice 1.
    rig.send(release);
    EXPECT_EQ(rig.e().voices[1].gate, 0);
    EXPECT_EQ(rig.e().voices[2].gate, 1);
    // One count per channel, then the total in the last element.
    int32_t counts[kChannelCount + 1];
    getVoiceCounts(rig.engine.get(), counts);
    EXPECT_EQ(counts[0], 3);  // released voices stay in use
    EXPECT_EQ(counts[kChannelCount], 3);
  }
}

TEST(VoiceAllocation, PolyphonyZeroIgnoresTheNote) {
  EngineRig rig(allocationPatches());
  rig.send({0xC4, 3, 0x94, 60, 100});
  int32_t counts[kChannelCount + 1];
  getVoiceCounts(rig.engine.get(), counts);
  EXPECT_EQ(counts[kChannelCount], 0);
  // A refused note uses up no stamp.
  EXPECT_EQ(rig.e().noteCounter, 0u);
}

TEST(VoiceAllocation, ProgramChangeRules) {
  EngineRig rig(allocationPatches());
  // Running status: one 0xB5 carries three controller and value pairs, 1=11, 6=66 and 7=77.
  rig.send({0xB5, 1, 11, 6, 66, 7, 77, 0x95, 60, 100});
  // The same program again: controllers 1..6 cleared, 7 and the voice kept.
  rig.send({0xC5, 0});
  EXPECT_EQ(rig.e().channelControls[5].bytes[1], 0);
  EXPECT_EQ(rig.e().channelControls[5].bytes[6], 0);
  EXPECT_EQ(rig.e().channelControls[5].bytes[7], 77);
  EXPECT_EQ(rig.e().voiceChannel[0], 5);
  // Another program (masked to 7 bits) frees the channel's voices at once,
  // without releasing them.
  rig.send({0xC5, 0x82});
  EXPECT_EQ(rig.e().channelControls[5].bytes[0], 2);
  EXPECT_EQ(rig.e().voiceChannel[0], -1);
  EXPECT_EQ(rig.e().voices[0].gate, 1);
  int32_t programs[kChannelCount];
  getPrograms(rig.engine.get(), programs);
  EXPECT_EQ(programs[5], 2);
  EXPECT_EQ(programs[4], 0);
}

TEST(VoiceAllocation, SoundOffFreesAndNotesOffReleasesOnlyTheChannel) {
  EngineRig rig(allocationPatches());
  rig.send({0x90, 60, 100, 61, 100, 0x91, 62, 100});
  // Controller 123 closes the gates of channel 0's voices 0 and 1, which stay allocated.
  rig.send({0xB0, 123, 0});
  EXPECT_EQ(rig.e().voices[0].gate, 0);
  EXPECT_EQ(rig.e().voices[1].gate, 0);
  EXPECT_EQ(rig.e().voices[2].gate, 1);
  EXPECT_EQ(rig.e().voiceChannel[0], 0);
  // Controller 120 frees channel 1's voice at once, with no render needed to run out a release.
  rig.send({0xB1, 120, 0});
  EXPECT_EQ(rig.e().voiceChannel[2], -1);
  EXPECT_EQ(rig.e().voices[2].env[0].state, EnvelopeState::Off);
  EXPECT_EQ(rig.e().voiceChannel[0], 0);
}

}  // namespace
}  // namespace orvo::test
