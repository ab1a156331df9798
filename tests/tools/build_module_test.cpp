// `orvo build` end to end: the module layout byte for byte, what the
// sequencer then sends (checked with `orvo events`), what is dropped or
// refused, rescaled timing, and the round trip through --dump.
#include <gtest/gtest.h>

#include <sstream>

#include "build_support.h"
#include "orvo/inspect.h"
#include "format/module_writer.h"
#include "player/module_validator.h"

namespace orvo::buildtest {
namespace {

const char* kTwoPatches = R"(
[globals]
reverbTime = 1
[[patch]]
name = "a"
polyphony = 3
[[patch]]
name = "b"
routes = [{ source = "velocity", amount = 127, destination = "env1Amplify" }]
)";

struct Built {
  RunResult run;
  std::vector<uint8_t> module;
  std::string events;
};

Built build(const fs::path& dir, const std::vector<uint8_t>& midi, const std::string& bankBody,
            std::vector<std::string> extra = {}) {
  writeBytes(dir / "song.mid", midi);
  writeText(dir / "song.toml", "midi = \"song.mid\"\n" + bankBody);
  std::vector<std::string> args = {(dir / "song.toml").string(), "-o", (dir / "song.orvo").string()};
  args.insert(args.end(), extra.begin(), extra.end());
  Built b;
  b.run = runBuild(args);
  if (b.run.exitCode == 0) {
    b.module = readBytes(dir / "song.orvo");
    std::ostringstream events;
    tool::writeEvents(b.module, 44100, events);
    b.events = events.str();
  }
  return b;
}

TEST(BuildModule, WritesTheLayoutInBytePlanes) {
  Tune tune;
  tune.ticksPerBeat = 96;
  tune.globalEvents = {{0, 500000, 4, 4, 8, 0}, {96, 400000, 3, 4, 8, 0}};
  TuneChannel& c = tune.channels[0];
  c.notes = {{0, {60, 100}}, {96, {60, 0}}, {96, {62, 90}}};
  c.programs = {{0, {1, 0}}};
  c.bends = {{48, {0, 64}}};
  c.controllers[6] = {{0, {100, 0}}};
  tune.channels[3].controllers[0] = {{5, {1, 0}}};  // no notes: the channel stays empty
  tune.globalParams.assign(kGlobalParamCount, 0);
  tune.globalParams[0] = 7;
  tune.globalParams[21] = 8;
  tune.patches.resize(2);
  tune.patches[1].polyphony = 2;
  tune.patches[1].routes = {{0, 127, 37}};
  tune.speechTexts = {"aa", "!m"};

  std::vector<uint8_t> expected = {
      96, 0, 0, 0,  // ticksPerBeat
      96, 0, 0, 0,  // songLength
      2, 0, 0, 0,   // global events: delta planes, tempos, three time-signature planes
      0, 96, 0, 0, 0, 0, 0x20, 0xA1, 0x07, 0x00, 0x80, 0x1A, 0x06, 0x00, 4, 3, 4, 4, 8, 8,
      // channel 0: notes (delta planes, note steps, velocity steps)
      3, 0, 0, 0, 0, 96, 0, 0, 0, 0, 0, 0, 0, 60, 0, 2, 100, 156, 90,
      1, 0, 0, 0, 0, 0, 0, 1,         // programs
      1, 0, 0, 0, 48, 0, 0, 0, 64,    // pitch bends
      0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // controllers 1..6
      1, 0, 0, 0, 0, 0, 0, 100,       // controller 7
  };
  for (int channel = 1; channel < 16; ++channel) expected.insert(expected.end(), {0, 0, 0, 0});
  expected.insert(expected.end(), {22, 0, 0, 0, 7});
  expected.insert(expected.end(), 20, 0);
  expected.push_back(8);
  const uint32_t mapSize = 8 + 90 + 93;
  expected.insert(expected.end(), {static_cast<uint8_t>(mapSize), 0, 0, 0, 8, 0, 0, 0, 98, 0, 0, 0});
  expected.insert(expected.end(), 88, 0);
  expected.insert(expected.end(), {1, 0});
  expected.insert(expected.end(), 88, 0);
  expected.insert(expected.end(), {2, 1, 0, 127, 37});
  expected.insert(expected.end(), {18, 0, 0, 0, 2, 0, 0, 0, 12, 0, 0, 0, 15, 0, 0, 0, 'a', 'a', 0, '!', 'm', 0});

  Tune fitted = tune;
  fitted.channels[3] = {};
  EXPECT_EQ(writeModule(fitted), expected);

  Tune back;
  std::string error;
  ASSERT_TRUE(readTune(expected.data(), expected.size(), back, error)) << error;
  EXPECT_EQ(back.globalEvents.size(), 2u);
  EXPECT_EQ(back.channels[0].notes.size(), 3u);
  EXPECT_EQ(writeModule(back), expected);
}

TEST(BuildModule, MidiFileAndBankBecomeTheEventsTheyDescribe) {
  fs::path dir = scratch();
  // Format 1: a tempo map in track 0; channel 1 and 16 in track 1, channel 2
  // in track 2 with running status, note offs as 0x8n, controllers 1..7 and
  // a pitch bend.
  std::vector<uint8_t> midi =
      smf(1, 96,
          {track({{0, tempo(500000)}, {0, {0xFF, 0x58, 0x04, 3, 2, 24, 8}}, {192, tempo(250000)}}),
           track({{0, {0x90, 60, 100}}, {96, {0x80, 60, 64}}, {0, {0x9F, 70, 80}}, {96, {0x8F, 70, 0}}}),
           track({{0, {0xC1, 1}},
                  {0, {0x91, 50, 90}},
                  {0, {52, 91}},
                  {96, {0xB1, 7, 99}},
                  {0, {2, 3}},
                  {0, {0xE1, 0x00, 0x48}},
                  {96, {0x91, 50, 0}},
                  {0, {52, 0}}})});
  Built b = build(dir, midi, std::string(kTwoPatches) + "[programs]\n0 = \"b\"\n");
  ASSERT_EQ(b.run.exitCode, 0) << b.run.err;
  std::string error;
  EXPECT_TRUE(validateModule(b.module.data(), b.module.size(), error)) << error;
  // 96 ticks at 500000 us per beat = 22050 frames; then 250000 us per beat.
  EXPECT_EQ(b.events,
            "0 0 c0 01 90 3c 64 c1 01 91 32 5a 34 5b fd\n"
            "22050 96 90 3c 00 b1 02 03 07 63 e1 00 48 9f 46 50 fd\n"
            "44100 192 91 32 00 34 00 9f 46 00 fd\n");
  EXPECT_NE(b.run.out.find("3 channels with notes, 4 notes"), std::string::npos) << b.run.out;
}

TEST(BuildModule, DropsWhatTheFormatCannotCarryAndSaysSo) {
  fs::path dir = scratch();
  std::vector<uint8_t> midi = smf(0, 96,
                                  {track({{0, {0xB0, 64, 127}},
                                          {0, {0xB0, 10, 64}},
                                          {0, {0xB0, 64, 0}},
                                          {0, {0xF0, 0x01, 0xF7}},
                                          {0, {0xA0, 60, 3}},
                                          {0, {0x90, 60, 100}},
                                          {7, {0xB4, 1, 5}},
                                          {0, {0xC4, 0}},
                                          {89, {0x80, 60, 0}}})});
  Built b = build(dir, midi, kTwoPatches);
  ASSERT_EQ(b.run.exitCode, 0) << b.run.err;
  EXPECT_EQ(b.events, "0 0 90 3c 64 fd\n" "22050 96 90 3c 00 fd\n");
  for (const char* part :
       {"track 0, tick 0 (0.00 s): controller 64 value 127 on MIDI channel 1 dropped", "(and 1 more like it in this track)",
        "controller 10 value 64", "system exclusive", "key pressure", "tick 7 (0.04 s): program change on MIDI channel 5",
        "with 1 more records"})
    EXPECT_NE(b.run.err.find(part), std::string::npos) << part << "\n" << b.run.err;

  Built strict = build(dir, midi, kTwoPatches, {"--strict"});
  EXPECT_EQ(strict.run.exitCode, 1);
}

TEST(BuildModule, RefusesWhatWouldChangeTheMusic) {
  struct Case {
    const char* what;
    std::vector<uint8_t> midi;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {"gap", smf(1, 96, {track({{0, {0x90, 60, 1}}, {1u << 24, {60, 0}}})}),
       {"track 0, tick 16777216", "channel 0 notes", "2^24"}},
      {"first record too late", smf(1, 96, {track({{(1u << 24) + 5, {0x90, 60, 1}}})}), {"2^24"}},
      {"program", smf(1, 96, {track({}), track({{3, {0xC2, 2}}, {0, {0x92, 1, 1}}})}),
       {"track 1, tick 3", "program change 2 on MIDI channel 3", "the bank has 2 patches"}},
      {"framing", smf(1, 96, {track({{0, {60, 1}}})}), {"song.mid: track 0, tick 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path dir = scratch();
    Built b = build(dir, c.midi, kTwoPatches);
    EXPECT_EQ(b.run.exitCode, 1);
    for (const std::string& part : c.parts) EXPECT_NE(b.run.err.find(part), std::string::npos) << b.run.err;
    EXPECT_FALSE(fs::exists(dir / "song.orvo"));
  }

  // 1365 notes of one channel on one tick take 1 + 2 * 1365 bytes; two such
  // channels and the end byte exceed the event buffer.
  std::vector<uint8_t> body;
  for (int ch = 0; ch < 2; ++ch)
    for (int i = 0; i < 1365; ++i) body.insert(body.end(), {0x00, static_cast<uint8_t>(0x90 | ch), 60, 0});
  fs::path dir = scratch();
  Built b = build(dir, smf(0, 96, {rawTrack(body)}), kTwoPatches);
  EXPECT_EQ(b.run.exitCode, 1);
  EXPECT_NE(b.run.err.find("tick 0"), std::string::npos) << b.run.err;
  EXPECT_NE(b.run.err.find("5463 bytes"), std::string::npos) << b.run.err;
}

TEST(BuildModule, RescalesTicksWhenTheBankAsks) {
  fs::path dir = scratch();
  std::vector<uint8_t> midi = smf(1, 480, {track({{0, {0x90, 60, 100}}, {240, {60, 0}}, {2, {62, 1}}, {959, {62, 0}}})});
  Built b = build(dir, midi, std::string("ticksPerBeat = 48\n") + kTwoPatches);
  ASSERT_EQ(b.run.exitCode, 0) << b.run.err;
  // 240 -> 24, 242 -> 24 (24.2), 1201 -> 120 (120.1); a tick is 11025/24 frames.
  EXPECT_EQ(b.events,
            "0 0 90 3c 64 fd\n"
            "11025 24 90 3c 00 3e 01 fd\n"
            "55125 120 90 3e 00 fd\n");
}

TEST(BuildModule, DumpedBankAndMidiFileRebuildTheSameModule) {
  fs::path dir = scratch();
  std::vector<uint8_t> midi =
      smf(1, 120,
          {track({{0, tempo(480000)}, {480, {0xFF, 0x58, 0x04, 6, 3, 24, 8}}, {0, tempo(300000)}}),
           track({{0, {0xC0, 1}}, {0, {0xC0, 0}}, {0, {0x90, 60, 100}}, {0, {0xB0, 1, 10}}, {0, {0xB0, 1, 20}},
                  {100, {0xE0, 5, 6}}, {20, {0x90, 60, 0}}, {0, {0x9F, 40, 50}}, {900, {0x8F, 40, 0}}})});
  Built b = build(dir, midi, "speech = [\"!h eh l ow_\", \"\"]\n" + std::string(kTwoPatches));
  ASSERT_EQ(b.run.exitCode, 0) << b.run.err;
  RunResult dump = runBuild({"--dump", (dir / "back.toml").string(), "--midi", (dir / "back.mid").string(),
                             (dir / "song.orvo").string()});
  ASSERT_EQ(dump.exitCode, 0) << dump.err;
  ASSERT_TRUE(fs::exists(dir / "back.mid"));
  RunResult rebuilt = runBuild({(dir / "back.toml").string(), "-o", (dir / "back.orvo").string()});
  ASSERT_EQ(rebuilt.exitCode, 0) << rebuilt.err;
  EXPECT_EQ(readBytes(dir / "back.orvo"), b.module);
}

TEST(BuildModule, UnreadableInputsExitWithOne) {
  fs::path dir = scratch();
  writeText(dir / "nomidi.toml", "midi = \"missing.mid\"\n");
  RunResult r = runBuild({(dir / "nomidi.toml").string(), "-o", (dir / "x.orvo").string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("missing.mid: cannot open the MIDI file: No such file or directory"), std::string::npos)
      << r.err;

  writeBytes(dir / "junk.orvo", {1, 2, 3});
  r = runBuild({"--dump", (dir / "d.toml").string(), "--midi", (dir / "d.mid").string(), (dir / "junk.orvo").string()});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("junk.orvo"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir / "d.toml"));
}

}  // namespace
}  // namespace orvo::buildtest
