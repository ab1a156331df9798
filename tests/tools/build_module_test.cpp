// `orvo build` end to end: the module layout byte for byte, what the
// sequencer then sends (checked with `orvo events`), what is dropped or
// refused, rescaled timing, and the round trip through --dump.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <sstream>

#include "build_support.h"
#include "orvo/build_level.h"
#include "orvo/build_tune.h"
#include "orvo/inspect.h"
#include "orvo/speak_words.h"
#include "format/module_writer.h"
#include "player/module_validator.h"
#include "player/tune_player.h"

namespace orvo::buildtest {
namespace {

// Programs and controllers go into the module as the MIDI file writes them.
const char* kTwoPatches = R"(
controls = "as written"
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
  // Without speech texts the notes of MIDI channel 16 move to the first
  // channel no MIDI channel plays on.
  EXPECT_EQ(b.events,
            "0 0 c0 01 90 3c 64 c1 01 91 32 5a 34 5b fd\n"
            "22050 96 90 3c 00 b1 02 03 07 63 e1 00 48 92 46 50 fd\n"
            "44100 192 91 32 00 34 00 92 46 00 fd\n");
  EXPECT_NE(b.run.err.find("the notes of MIDI channel 16 move to engine channel 2"), std::string::npos) << b.run.err;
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
  // Tick 7 is no whole frame at 96 ticks per beat, so the module counts frames.
  EXPECT_EQ(b.events, "0 0 90 3c 64 fd\n" "22050 22050 90 3c 00 fd\n");
  for (const char* part :
       {"track 0, tick 0 (0.00 s): controller 64 value 127 on MIDI channel 1 dropped", "(and 1 more like it in this track)",
        "controller 10 value 64", "system exclusive", "key pressure", "tick 7 (0.04 s): controller 1 value 5 on MIDI channel 5",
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
      // 22050 ticks per beat at the default tempo: a tick is a frame.
      {"program gap", smf(1, 22050, {track({{0, {0xC0, 1}}, {0, {0x90, 60, 1}}, {1u << 24, {0xC0, 0}}})}),
       {"the program changes of engine channel 0", "2^24"}},
      {"too late", smf(1, 1, {track({{0, tempo(0xFFFFFF)}, {0, {0x90, 60, 1}}, {10000, {60, 0}}})}),
       {"track 0, tick 10000: note off 60 on MIDI channel 1 lies beyond the last tick"}},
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


namespace timing {

// Frames of every instant `orvo events` lists.
std::vector<uint64_t> instantFrames(const std::string& events) {
  std::vector<uint64_t> frames;
  std::istringstream in(events);
  for (std::string line; std::getline(in, line);) frames.push_back(std::stoull(line));
  return frames;
}

}  // namespace timing

TEST(BuildModule, EveryEventLandsOnItsNearestFrameAndTheTuneLastsToTheFileEnd) {
  // A tempo map of 65 changes that fit no whole number of frames per tick,
  // one note event on each of 400 ticks, and the end of track 1000 ticks
  // after the last note. Expected frames come from the times in seconds.
  const uint16_t division = 480;
  std::vector<uint8_t> tempoBody, noteBody;
  std::vector<std::pair<uint64_t, uint32_t>> tempos;  // tick, tempo
  uint64_t tick = 0;
  for (int i = 0; i < 65; ++i) {
    const uint32_t t = 333331 + 7919u * static_cast<uint32_t>(i);
    putVarLen(tempoBody, i ? 500 : 0);
    tick += i ? 500 : 0;
    tempos.push_back({tick, t});
    tempoBody.insert(tempoBody.end(), {0xFF, 0x51, 3, uint8_t(t >> 16), uint8_t(t >> 8), uint8_t(t)});
  }
  std::vector<uint64_t> ticks;
  tick = 0;
  for (int i = 0; i < 400; ++i) {
    const uint32_t delta = 1 + static_cast<uint32_t>(i * 37 % 211);
    tick += delta;
    ticks.push_back(tick);
    putVarLen(noteBody, delta);
    noteBody.insert(noteBody.end(), {0x90, uint8_t(60 + i % 2), uint8_t(i % 2 ? 0 : 100)});
  }
  const uint64_t end = tick + 1000;
  putVarLen(noteBody, 1000);
  noteBody.insert(noteBody.end(), {0xFF, 0x2F, 0});
  auto frameAt = [&](uint64_t t) {
    long double micros = 0;
    uint64_t at = 0;
    uint32_t tempo = 500000;
    for (auto [from, value] : tempos) {
      if (from > t) break;
      micros += static_cast<long double>(from - at) * tempo / division;
      at = from;
      tempo = value;
    }
    micros += static_cast<long double>(t - at) * tempo / division;
    return static_cast<uint64_t>(std::llround(micros * 44100 / 1e6L));
  };
  fs::path dir = scratch();
  tempoBody.insert(tempoBody.end(), {0, 0xFF, 0x2F, 0});
  Built b = build(dir, smf(1, division, {rawTrack(tempoBody), rawTrack(noteBody)}), kTwoPatches);
  ASSERT_EQ(b.run.exitCode, 0) << b.run.err;
  // The module keeps no tempo changes (a tick is a frame), so instants are
  // the note ticks and the end; tempo ticks without a note are not instants.
  std::vector<uint64_t> want = {0};  // the start is an instant too
  for (uint64_t t : ticks) want.push_back(frameAt(t));
  want.push_back(frameAt(end));
  EXPECT_EQ(timing::instantFrames(b.events), want);
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, ", %.2f s", static_cast<double>(frameAt(end)) / 44100);
  EXPECT_NE(b.run.out.find(seconds), std::string::npos) << b.run.out;
  std::ostringstream info;
  tool::writeInfo(b.module, 44100, true, info);
  char duration[64];
  std::snprintf(duration, sizeof duration, "\"durationSeconds\": %.6f", static_cast<double>(frameAt(end)) / 44100);
  EXPECT_NE(info.str().find(duration), std::string::npos) << info.str();
}

TEST(BuildModule, GapsBeyondWhatOneListHoldsAreBridged) {
  // A tick is a frame: a note 400 s after the one before on channel 1, a
  // controller repeated as far apart, while channel 2 plays on.
  fs::path dir = scratch();
  const uint32_t gap = 400u * 44100u;
  std::vector<uint8_t> midi = smf(1, 22050,
                                  {track({{0, {0xB0, 1, 77}}, {0, {0x90, 60, 100}}, {10, {60, 0}},
                                          {gap, {0xB0, 1, 78}}, {0, {0x90, 62, 100}}, {10, {62, 0}}}),
                                   track({{0, {0x91, 40, 100}}, {gap / 2, {40, 0}}, {gap / 2, {41, 9}}})});
  Built b = build(dir, midi, kTwoPatches);
  ASSERT_EQ(b.run.exitCode, 0) << b.run.err;
  std::vector<uint64_t> frames = timing::instantFrames(b.events);
  for (uint64_t f : {uint64_t{0}, uint64_t{10}, uint64_t{gap / 2}, uint64_t{gap + 10}, uint64_t{gap + 20}})
    EXPECT_NE(std::find(frames.begin(), frames.end(), f), frames.end()) << f;
  EXPECT_EQ(frames.back(), gap + 20);
  std::string error;
  EXPECT_TRUE(validateModule(b.module.data(), b.module.size(), error)) << error;
}

TEST(BuildModule, StandardControlsOfTheStarterBank) {
  // A tick is a frame. MIDI channel 1: program 33 (a bass), volume and
  // expression, pan, a bend before and after an RPN 0 range of 12, and the
  // sustain pedal holding a note-off. Channel 3 is pinned to the pad and
  // ignores its program change. Channel 10 plays kick, snare, hat and a tom.
  fs::path dir = scratch();
  std::vector<uint8_t> midi = smf(
      1, 22050,
      {track({{0, {0xC0, 33}}, {0, {0xB0, 7, 64}}, {0, {11, 64}}, {0, {10, 0}}, {0, {0x90, 40, 100}},
              {10, {0xE0, 0x7F, 0x7F}}, {10, {0xB0, 101, 0}}, {0, {100, 0}}, {0, {6, 12}}, {0, {0xE0, 0x7F, 0x7F}},
              {10, {0xB0, 64, 127}}, {0, {0x80, 40, 0}}, {10, {0xB0, 64, 0}}}),
       track({{0, {0xC2, 5}}, {0, {0x92, 60, 90}}, {50, {0x82, 60, 0}}}),
       track({{0, {0x99, 36, 100}}, {0, {38, 101}}, {0, {42, 102}}, {0, {50, 103}}, {60, {36, 0}}})});
  Built b = build(dir, midi,
                  "bank = \"starter\"\nloudness = false\n[channels]\n3 = \"pad\"\n"
                  "[[patch]]\nname = \"piano\"\npolyphony = 3\n");
  ASSERT_EQ(b.run.exitCode, 0) << b.run.err;
  // Patches: the families 0..15 (bass 4, pad 11), then kick 16, snare 17,
  // hats 18, drums 19. Controllers: 2 pan (sent only where it is not the 0
  // a program change leaves), 3 bend (64 centre, sixteenths of a semitone)
  // and 4 its coarse part (48 centre, half semitones: 12 semitones are 72
  // and 64), 5 the reverb send (40 by default), 7 volume x expression
  // squared (100 and 127 give 79; 64 and 64 give 8).
  // The kit: kick, snare and hats on the free channels 1, 3 and 4, the tom
  // on the drum channel. The notes still held at the end are released there.
  EXPECT_EQ(b.events,
            "0 0 c0 04 b0 03 40 04 30 05 28 07 08 90 28 64 c1 10 b1 02 40 03 40 04 30 05 28 07 4f 91 24 64 c2 0b b2 02 "
            "40 03 40 04 30 05 28 07 4f 92 3c 5a c3 11 b3 02 40 03 40 04 30 05 28 07 4f 93 26 65 c4 12 b4 02 40 03 40 "
            "04 30 05 28 07 4f 94 2a 66 c9 13 b9 02 40 03 40 04 30 05 28 07 4f 99 32 67 fd\n"
            "10 10 b0 03 60 fd\n"
            "20 20 b0 03 40 04 48 fd\n"
            "40 40 90 28 00 fd\n"
            "50 50 92 3c 00 fd\n"
            "60 60 91 24 00 93 26 00 94 2a 00 99 32 00 fd\n");
  EXPECT_NE(b.run.err.find("3 notes are still held at the end of the file"), std::string::npos) << b.run.err;
  Tune tune;
  std::string error;
  ASSERT_TRUE(readTune(b.module.data(), b.module.size(), tune, error)) << error;
  ASSERT_EQ(tune.patches.size(), 20u);
  EXPECT_EQ(tune.patches[0].polyphony, 3);  // the tune file's own "piano"
}

TEST(BuildModule, EveryBankHasTheStandardControlsUnlessItSaysAsWritten) {
  // Volume and expression at 64, the pedal holding a note-off, on a bank of
  // its own patches.
  fs::path dir = scratch();
  std::vector<uint8_t> midi =
      smf(0, 22050,
          {track({{0, {0xB0, 7, 64}}, {0, {11, 64}}, {0, {0x90, 60, 100}}, {10, {0xB0, 64, 127}},
                  {10, {0x80, 60, 0}}, {10, {0xB0, 64, 0}}})});
  const std::string patches = "loudness = false\n[[patch]]\nname = \"a\"\n";
  Built standard = build(dir, midi, patches);
  ASSERT_EQ(standard.run.exitCode, 0) << standard.run.err;
  // Controller 7 is volume x expression squared; the note-off waits for the pedal.
  EXPECT_EQ(standard.events, "0 0 c0 00 b0 02 40 03 40 04 30 05 28 07 08 90 3c 64 fd\n30 30 90 3c 00 fd\n");
  Built asWritten = build(dir, midi, "controls = \"as written\"\n" + patches);
  ASSERT_EQ(asWritten.run.exitCode, 0) << asWritten.run.err;
  // As written: controller 7 as the file sets it, expression and the pedal
  // dropped, the note-off where the file has it.
  EXPECT_EQ(asWritten.events, "0 0 b0 07 40 90 3c 64 fd\n20 20 90 3c 00 fd\n30 30 fd\n");
}

// Left and right energy and the peak of a stretch of the module's sound.
struct Stretch {
  double left = 0, right = 0, peak = 0;
};
std::vector<Stretch> renderStretches(const std::vector<uint8_t>& module, std::initializer_list<uint32_t> starts,
                                     uint32_t length) {
  auto player = std::make_unique<TunePlayer>();
  player->timeUnitsPerSecond = 1000;
  EXPECT_TRUE(open(*player, module.data(), 44100));
  play(*player, 0);
  std::vector<float> all;
  const uint32_t end = *std::max_element(starts.begin(), starts.end()) + length;
  all.resize(2 * size_t{end});
  for (uint32_t at = 0; at < end; at += 4096) render(*player, all.data() + 2 * size_t{at}, std::min(4096u, end - at), false);
  std::vector<Stretch> out;
  for (uint32_t start : starts) {
    Stretch s;
    for (uint32_t i = start; i < start + length; ++i) {
      s.left += double{all[2 * i]} * all[2 * i];
      s.right += double{all[2 * i + 1]} * all[2 * i + 1];
      s.peak = std::max({s.peak, double{std::fabs(all[2 * i])}, double{std::fabs(all[2 * i + 1])}});
    }
    out.push_back(s);
  }
  return out;
}

TEST(BuildModule, PatchesWithoutRoutesFollowTheStandardControls) {
  // A patch of the bank's own with no routes at all. A tick is a frame:
  // note A at full velocity, panned left; B at velocity 32, panned right;
  // C at full velocity, centred, at volume 40; each 0.1 s, 0.5 s apart.
  fs::path dir = scratch();
  std::vector<uint8_t> midi =
      smf(0, 22050,
          {track({{0, {0xB0, 10, 0}}, {0, {0x90, 60, 127}}, {4410, {0x80, 60, 0}},
                  {17640, {0xB0, 10, 127}}, {0, {0x90, 60, 32}}, {4410, {0x80, 60, 0}},
                  {17640, {0xB0, 10, 64}}, {0, {7, 40}}, {0, {0x90, 60, 127}}, {4410, {0x80, 60, 0}}})});
  Built b = build(dir, midi, "loudness = false\n[[patch]]\nname = \"plain\"\nosc1Mode = \"Sine\"\n");
  ASSERT_EQ(b.run.exitCode, 0) << b.run.err;
  EXPECT_EQ(b.run.err, "");
  const std::vector<Stretch> s = renderStretches(b.module, {441, 22491, 44541}, 3528);
  EXPECT_GT(s[0].left, 1000 * s[0].right);  // pan 0: all left
  EXPECT_GT(s[1].right, 20 * s[1].left);    // pan 127: 125 of 128 on the right
  EXPECT_NEAR(s[1].peak / s[0].peak, 32.0 / 127.0, 0.02);  // velocity scales the envelope
  EXPECT_NEAR(s[2].left / s[2].right, 1.0, 0.05);          // pan 64: the centre
  // Volume 40 against the default 100, each squared: 13 against 79 on
  // controller 7; the centre's 0.71 per side against A's one side.
  EXPECT_NEAR(s[2].peak / s[0].peak, 13.0 / 79.0 * 0.71, 0.01);
}

TEST(BuildModule, APatchAsWrittenIsWhatItPlaysAtTheStandardControlsDefaults) {
  // A noise and a pulse oscillator through a filter: with the routes the
  // builder adds, a note at full velocity, volume and expression, unbent,
  // sounds as the patch as written does (the same noise, since both runs
  // take one seed). Pan 64 is 63 of 128 after its route: the sum of both
  // sides' energy is what stays.
  fs::path dir = scratch();
  std::vector<uint8_t> midi = smf(
      0, 22050, {track({{0, {0xB0, 7, 127}}, {0, {0x90, 60, 127}}, {8820, {0x80, 60, 0}}})});
  const std::string patch =
      "loudness = false\n[[patch]]\nname = \"p\"\nosc1Mode = \"Noise\"\nosc1Transpose = 70\n"
      "osc2Mode = \"Pulse\"\nosc2Volume = 60\nfilter1Mode = \"LowPass\"\nfilter1Cutoff = 90\n"
      "env1Amplify = 100\nchanVolume = 90\n";
  struct Sound {
    double energy = 0;
    int crossings = 0;
  };
  auto sound = [&](const std::string& bank) {
    Built b = build(dir, midi, bank);
    EXPECT_EQ(b.run.exitCode, 0) << b.run.err;
    auto player = std::make_unique<TunePlayer>();
    player->timeUnitsPerSecond = 1000;
    setSeed(*player, 7);
    EXPECT_TRUE(open(*player, b.module.data(), 44100));
    play(*player, 0);
    std::vector<float> out(2 * 8192);
    render(*player, out.data(), 4096, false);
    render(*player, out.data() + 8192, 4096, false);
    Sound s;
    for (size_t i = 0; i + 2 < out.size(); i += 2) {
      s.energy += double{out[i]} * out[i] + double{out[i + 1]} * out[i + 1];
      s.crossings += (out[i] <= 0) != (out[i + 2] <= 0);
    }
    return s;
  };
  const Sound standard = sound(patch), written = sound("controls = \"as written\"\n" + patch);
  EXPECT_NEAR(standard.energy / written.energy, 1.0, 0.03);
  EXPECT_NEAR(double(standard.crossings) / written.crossings, 1.0, 0.03);
}

TEST(BuildModule, BendsOfAWideRangePlayAtTheirPitch) {
  // A sine of a patch without routes (note 69: 220 Hz), unbent, then with
  // an RPN 0 range of 12 semitones bent 6 up (controller 4 takes it) and
  // 7.125 down (both controllers); a tick is a frame.
  fs::path dir = scratch();
  std::vector<uint8_t> midi =
      smf(0, 22050,
          {track({{0, {0x90, 69, 127}}, {22050, {0xB0, 101, 0}}, {0, {100, 0}}, {0, {6, 12}},
                  {0, {0xE0, 0, 0x60}}, {22050, {0xE0, 0, 0x1A}}, {22050, {0x80, 69, 0}}})});
  Built b = build(dir, midi, "loudness = false\n[[patch]]\nname = \"plain\"\nosc1Mode = \"Sine\"\n");
  ASSERT_EQ(b.run.exitCode, 0) << b.run.err;
  auto player = std::make_unique<TunePlayer>();
  player->timeUnitsPerSecond = 1000;
  ASSERT_TRUE(open(*player, b.module.data(), 44100));
  play(*player, 0);
  std::vector<float> out(2 * 66150);
  for (uint32_t at = 0; at < 66150; at += 4096)
    render(*player, out.data() + 2 * size_t{at}, std::min(4096u, 66150 - at), false);
  auto semitones = [&](uint32_t from) {  // above 220 Hz, by the rising zero crossings of 0.35 s
    std::vector<uint32_t> rising;
    for (uint32_t i = from; i < from + 15435; ++i)
      if (out[2 * i] <= 0 && out[2 * i + 2] > 0) rising.push_back(i);
    const double hz = (rising.size() - 1) * 44100.0 / (rising.back() - rising.front());
    return 12 * std::log2(hz / 220.0);
  };
  EXPECT_NEAR(semitones(4410), 0.0, 0.01);
  EXPECT_NEAR(semitones(26460), 6.0, 0.01);
  EXPECT_NEAR(semitones(48510), -7.125, 0.01);
}

TEST(BuildModule, WhatTheStandardControlsCannotCarryIsSaidOncePerChannel) {
  // MIDI channel 1: the reverb and chorus sends, channel pressure, effect
  // depths left at 0 (nothing to say), and what the module cannot carry:
  // tremolo depth 50 twice, key pressure, an NRPN's data; a 6-semitone
  // bend it carries, and one of 48 semitones it cannot. Channel 2 plays a
  // patch with a pan of its own, and pans.
  // Channel 3 plays no notes: its controllers change nothing audible.
  fs::path dir = scratch();
  std::vector<uint8_t> midi = smf(
      1, 22050,
      {track({{0, {0xB0, 91, 100}}, {0, {93, 127}}, {0, {92, 0}}, {0, {95, 0}}, {0, {0x90, 60, 100}},
              {10, {0xD0, 90}}, {10, {0xB0, 92, 50}}, {0, {92, 50}}, {0, {0xA0, 60, 10}}, {0, {0xB0, 99, 1}},
              {0, {98, 8}}, {0, {6, 70}}, {0, {101, 0}}, {0, {100, 0}}, {0, {6, 12}}, {0, {0xE0, 0, 0x60}},
              {5, {0xB0, 6, 96}}, {0, {0xE0, 0, 0x60}}, {5, {0x80, 60, 0}}}),
       track({{0, {0x91, 62, 100}}, {5, {0xB1, 10, 0}}, {5, {10, 127}}, {10, {0x81, 62, 0}}}),
       track({{0, {0xB2, 7, 10}}, {0, {0xE2, 0, 0}}})});
  Built b = build(dir, midi,
                  "loudness = false\n[[patch]]\nname = \"a\"\nreverbSend = 20\n"
                  "[[patch]]\nname = \"left\"\npan = 10\n[channels]\n2 = \"left\"\n");
  ASSERT_EQ(b.run.exitCode, 0) << b.run.err;
  // Controller 5 the reverb send, 6 the chorus, 1 the pressure's vibrato.
  EXPECT_NE(b.events.find("0 0 c0 00 b0 02 40 03 40 04 30 05 64 06 7f 07 4f 90 3c 64"), std::string::npos)
      << b.events;
  EXPECT_NE(b.events.find("10 10 b0 01 5a"), std::string::npos) << b.events;
  // Six semitones up: 12 half semitones on controller 4, none left for 3;
  // 48 semitones stop at the top of both.
  EXPECT_NE(b.events.find("20 20 b0 04 3c"), std::string::npos) << b.events;
  EXPECT_NE(b.events.find("25 25 b0 03 7f 04 7f"), std::string::npos) << b.events;
  EXPECT_EQ(b.run.err,
            "warning: " + (dir / "song.mid").string() +
                ": MIDI channel 1: not carried: NRPN data entries: 1 event; controller 92: 2 events; key pressure: "
                "1 event; pitch bends beyond 28 semitones down or 43 up (clamped there): 1 event; the first at track "
                "0, tick 20 (0.00 s): controller 92 value 50 on MIDI channel 1\n"
                "warning: " + (dir / "song.mid").string() +
                ": MIDI channel 2: not carried: controller 10 (patch \"left\" does not follow them): 2 events; the "
                "first at track 1, tick 5 (0.00 s): controller 10 value 0 on MIDI channel 2\n");
  EXPECT_EQ(runBuild({(dir / "song.toml").string(), "-o", (dir / "strict.orvo").string(), "--strict"}).exitCode, 1);
  // With only what it can carry, the file builds under --strict.
  std::vector<uint8_t> plain = smf(
      0, 22050,
      {track({{0, {0xB0, 91, 100}}, {0, {93, 127}}, {0, {92, 0}}, {0, {0x90, 60, 100}}, {10, {0xD0, 90}},
              {0, {0xB2, 7, 10}}, {10, {0x80, 60, 0}}})});
  Built strict = build(dir, plain, "loudness = false\n[[patch]]\nname = \"a\"\n", {"--strict"});
  EXPECT_EQ(strict.run.exitCode, 0) << strict.run.err;
}

TEST(BuildModule, TheLevelStepReachesTheLoudnessWithoutAClampedSample) {
  // Two seconds of a quiet sine chord (a tick is a frame); with clicks of
  // full velocity every quarter of a second on a second channel, the peaks
  // stand far above the loudness and only a limiter lets the tune reach it.
  // A bank that sets its own master compressor gets the gain only, stopped
  // below the clamp.
  fs::path dir = scratch();
  const std::string patches =
      "loudness = false\n[[patch]]\nname = \"sine\"\nosc1Mode = \"Sine\"\n"
      "[[patch]]\nname = \"click\"\nosc1Mode = \"Pulse\"\nenv1Decay = 20\nenv1Sustain = 0\n"
      "[channels]\n1 = \"sine\"\n2 = \"click\"\n";
  const std::string ownMaster =
      "[globals]\nmasterCompMode = \"Peak\"\nmasterCompStereoLink = 1\nmasterCompThreshold = 127\n"
      "masterCompRatio = 0\nmasterCompAttack = 0\nmasterCompRelease = 0\n";
  std::vector<uint8_t> clickTrack;
  for (int i = 0; i < 8; ++i)
    clickTrack.insert(clickTrack.end(), {0x80, 0xD6, 0x04, 0x91, 72, 127, 0x81, 0xAC, 0x08, 0x81, 72, 0});
  clickTrack.insert(clickTrack.end(), {0x00, 0xFF, 0x2F, 0x00});
  struct Case {
    bool clicks, ownMaster, limited, peakLimited;
    int renders;
  };
  for (const Case& c : {Case{false, false, false, false, 1}, Case{true, false, true, false, 2},
                        Case{true, true, false, true, 1}}) {
    SCOPED_TRACE(std::string(c.clicks ? "clicks" : "chord") + (c.ownMaster ? ", the bank's master" : ""));
    writeText(dir / "song.toml", "midi = \"song.mid\"\n" + patches + (c.ownMaster ? ownMaster : ""));
    writeBytes(dir / "song.mid",
               smf(1, 22050,
                   {track({{0, {0x90, 48, 40}}, {0, {55, 40}}, {0, {60, 40}}, {88200, {0x80, 48, 0}}, {0, {55, 0}},
                           {0, {60, 0}}}),
                    c.clicks ? rawTrack(clickTrack) : track({})}));
    tool::BuildSettings settings;
    settings.level = tool::BuildSettings::Level::Off;
    tool::BuiltModule built;
    ASSERT_TRUE(tool::buildModule((dir / "song.toml").string(), settings, built)) << built.error;
    tool::LevelChange change;
    std::string error;
    ASSERT_TRUE(tool::levelTune(built.tune, -14.0, change, error)) << error;
    EXPECT_EQ(change.limited, c.limited);
    EXPECT_EQ(change.peakLimited, c.peakLimited);
    EXPECT_EQ(change.renders, c.renders);  // one limited render is enough
    // The module as it plays: what the step says, on the loudness within a
    // gain step unless the peak stops it, its peak below the 16-bit clamp
    // (32600 of 32768).
    tool::TuneLevel level;
    ASSERT_TRUE(tool::measureLevel(writeModule(built.tune), level, error)) << error;
    EXPECT_NEAR(level.loudness, change.loudness, 0.01);
    EXPECT_NEAR(level.peak, change.peak, 1e-4);
    if (!c.peakLimited) {
      EXPECT_NEAR(level.loudness, -14.0, 0.2);
    } else {
      EXPECT_GT(level.peak, 0.98 * 32600.0 / 32768.0);  // the gain stops at the clamp
    }
    EXPECT_LT(level.peak, 32600.0 / 32768.0);
  }
}

TEST(BuildModule, LyricsSingOnTheSingersNotes) {
  if (!fs::exists(tool::kDefaultPronouncingDictionary)) GTEST_SKIP() << "no pronouncing dictionary installed";
  // Syllables on the notes of MIDI channel 16, an unknown word among them.
  std::vector<uint8_t> body;
  const char* syllables[] = {"Hap-", "py ", "zzxq ", "you"};
  for (const char* s : syllables) {
    const std::string text = s;
    body.insert(body.end(), {0x00, 0xFF, 0x05, static_cast<uint8_t>(text.size())});
    body.insert(body.end(), text.begin(), text.end());
    body.insert(body.end(), {0x00, 0x9F, 60, 100, 0x83, 0x60, 0x8F, 60, 0});  // a beat long
  }
  body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
  fs::path dir = scratch();
  Built b = build(dir, smf(0, 480, {rawTrack(body)}), "bank = \"starter\"\nloudness = false\n");
  ASSERT_EQ(b.run.exitCode, 0) << b.run.err;
  Tune tune;
  std::string error;
  ASSERT_TRUE(readTune(b.module.data(), b.module.size(), tune, error)) << error;
  // Text 0 waits for the first note; then one syllable per note, each
  // waiting for the next note-on. The unknown word sings nothing.
  ASSERT_EQ(tune.speechTexts.size(), 2u);
  EXPECT_EQ(tune.speechTexts[0], "!");
  EXPECT_EQ(tune.speechTexts[1], "h2ae!piy!!y3uw!");
  // The notes stay on engine channel 15; controller 4 sets the speed, then text 1.
  EXPECT_EQ(b.events.rfind("0 0 cf 00 ", 0), 0u) << b.events;
  EXPECT_NE(b.events.find("04 42"), std::string::npos) << b.events;
  EXPECT_NE(b.events.find("bf 04 01"), std::string::npos) << b.events;
  EXPECT_NE(b.run.err.find("the lyric word \"zzxq\" (first at 1.00 s) is not in the pronouncing dictionary"),
            std::string::npos)
      << b.run.err;
}
}  // namespace
}  // namespace orvo::buildtest
