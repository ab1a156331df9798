// The validator: every fault named with its place, no read outside the file,
// and whatever it accepts plays safely.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "data/tune_module.h"
#include "player/module_validator.h"
#include "player/player_harness.h"
#include "player/random_modules.h"

namespace orvo::test {
namespace {

// Feeds validateModule well-formed, deliberately broken and randomly changed modules, and checks
// both its verdict and its wording. richModule is the usual starting point, since it has something
// in every part of the format. A fault is planted either in the TestModule before buildModule or
// in the finished bytes, at a place taken from ModuleLayout. The last test also opens and walks
// what was accepted, which ties the validator's verdict to the player's behaviour.
std::string check(const std::vector<uint8_t>& bytes, int32_t rate = 44100) {
  std::string error;
  const bool ok = validateModule(bytes.data(), bytes.size(), error, rate);
  // Verdict and message must agree: text on refusal, an empty string on acceptance.
  EXPECT_EQ(ok, error.empty());
  EXPECT_EQ(error.find('\n'), std::string::npos);
  return ok ? "ok" : error;
}

// Every list type on two channels, tempo changes, two patches and texts.
TestModule richModule() {
  // The tests below depend on the exact contents: record times, patch sizes and text lengths
  // appear in the messages that NamesEachFault expects.
  TestModule s;
  s.globals = {{0, 400000}, {64, 500000, {3, 4, 8}}};
  for (int ch : {3, 15}) {
    TestChannel& c = s.channels[ch];
    c.notes = {{0, {60, 100}}, {0, {64, 90}}, {32, {60, 0}}, {96, {64, 0}}};
    // Uses both patches, 0 and 1; NamesEachFault changes the second record to program 2 to step
    // just outside the map.
    c.programs = {{0, {1, 0}}, {48, {0, 0}}};
    c.pitchBends = {{8, {0, 64}}, {16, {127, 127}}};
    c.controllers[0] = {{0, {5, 0}}, {40, {127, 0}}};
    c.controllers[6] = {{4, {100, 0}}};
  }
  // Patch 0 follows two 4-byte offsets, so it starts at 8. With one route it takes 90 + 3 = 93
  // bytes, which puts patch 1 at 101, the offset NamesEachFault writes to. Patch 1 with three
  // routes ends exactly at the end of the map, so a fourth route no longer fits.
  s.patches = {makePatch(2, 1), makePatch(8, 3)};
  // The speech block is 24 bytes: a 4-byte count, two 4-byte offsets, then two texts of 5 letters
  // and a zero byte, at offsets 12 and 18.
  s.texts = {"hh3ah", "!l_ow"};
  return s;
}

TEST(Validator, AcceptsWellFormedModules) {
  EXPECT_EQ(check(std::vector<uint8_t>(tuneModule, tuneModule + tuneModuleSize)), "ok");
  EXPECT_EQ(check(buildModule(richModule())), "ok");
  // A module without a single record is well formed too.
  EXPECT_EQ(check(buildModule(TestModule{})), "ok");
  std::mt19937 rng(5);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(check(buildModule(randomModule(rng))), "ok") << i;
}

// Every parameter at 127 is accepted, and so is the patch bank's example of
// in-range settings that the channel strip must keep finite (a ladder
// high-pass channel distortion, stereo link 102, output gain 112); bytes
// after the 22 global parameters are not read and may hold anything.
TEST(Validator, AcceptsEveryParameterByteTheEngineReads) {
  TestModule s = richModule();
  for (auto& patch : s.patches)
    for (int i = 0; i < kPatchParamCount; ++i) patch[i] = 127;
  s.globalParams.assign(kGlobalParamCount, 127);
  // This byte lies just past the parameters read, so its value above 127 must not be refused.
  s.globalParams.push_back(255);
  EXPECT_EQ(check(buildModule(s)), "ok");

  s = richModule();
  s.patches[0][patchByte(param::chanDistMode)] = 11;  // FilterLadderHighPass
  s.patches[0][patchByte(param::compStereoLink)] = 102;
  s.patches[0][patchByte(param::compOutGain)] = 112;
  EXPECT_EQ(check(buildModule(s)), "ok");
}

// The message names the place, the need and where the file ends.
TEST(Validator, TheMessageForAListPastTheEnd) {
  TestModule s;
  s.channels[2].notes.assign(148, {0, {60, 100}});
  s.channels[2].programs.assign(2, {0, {0, 0}});
  ModuleLayout layout;
  auto bytes = buildModule(s, &layout);
  const size_t at = layout.countAt("channel 3 notes count");
  // Count it out: 12 header bytes, 4 each for the empty channels 0 and 1, then channel 2 with 4 +
  // 148 * 5 for notes, 4 + 2 * 4 for programs, 4 for pitch bends and 7 * 4 for controllers,
  // together 808.
  ASSERT_EQ(at, 808u);
  setU32(bytes, at, 1024);
  // The list would end at 812 + 5120 = 5932, well past the new end at 4000.
  bytes.resize(4000, 0);
  EXPECT_EQ(check(bytes),
            "channel 3 notes: 1024 records need 5120 bytes at offset 812, but the file ends at 4000");
}

// One planted fault and the message it must cause. A case sets tune or bytes and leaves the other
// null.
struct Fault {
  const char* name;
  std::function<void(TestModule&)> tune;                                   // change the tune
  std::function<void(std::vector<uint8_t>&, const ModuleLayout&)> bytes;   // or the bytes
  // Only the beginning of the message, so a case can leave out trailing details such as the file
  // size.
  const char* message;
};

// Overwrites a count or size field by its layout name without touching the data behind it, so the
// field no longer matches what follows.
void setCount(std::vector<uint8_t>& b, const ModuleLayout& l, const char* name, uint32_t v) {
  setU32(b, l.countAt(name), v);
}

TEST(Validator, NamesEachFault) {
  // Some numbers sit on a limit. 0x40000000 controller records of 4 bytes make 2^32 bytes, which
  // 32-bit arithmetic would turn into 0. An offset table ending at 800 means 800 / 4 = 200
  // entries. 2048 notes at one tick need 1 status byte, 4096 data bytes and 1 end byte, or 4098.
  const Fault faults[] = {
      {"ticks per beat 0", [](TestModule& s) { s.ticksPerBeat = 0; }, nullptr,
       "header: ticksPerBeat is 0; it must be 1 to 429496"},
      {"ticks per beat too large", [](TestModule& s) { s.ticksPerBeat = 429497; }, nullptr,
       "header: ticksPerBeat is 429497"},
      {"global events past the end", nullptr,
       [](auto& b, auto& l) { setCount(b, l, "global event count", 100000); },
       "global events: 100000 records need 1000000 bytes at offset 12, but the file ends at"},
      {"controller list past the end", nullptr,
       [](auto& b, auto& l) { setCount(b, l, "channel 15 controller 7 count", 0x40000000); },
       "channel 15 controller 7: 1073741824 records need 4294967296 bytes at offset"},
      {"global block over the limit", [](TestModule& s) { s.globalParams.assign(16385, 0); },
       nullptr, "global parameters: the block size 16385 is over the limit of 16384 bytes"},
      {"global block too short", [](TestModule& s) { s.globalParams.assign(21, 0); }, nullptr,
       "global parameters: the block of 21 bytes is shorter than the 22 bytes"},
      {"patch map over the limit", nullptr,
       [](auto& b, auto& l) { setCount(b, l, "patch map size", 1048577); },
       "patch map: the map size 1048577 is over the limit of 1048576 bytes"},
      {"patch map size past the end", nullptr,
       [](auto& b, auto& l) { setCount(b, l, "patch map size", 1000); },
       "patch map: the block of 1000 bytes at offset"},
      {"offset table past the map", nullptr,
       [](auto& b, auto& l) { setU32(b, l.patchMapAt, 800); },
       "patch map: the offset table of 200 entries needs 800 bytes, but the map holds"},
      {"patch offset outside the map", nullptr,
       [](auto& b, auto& l) { setU32(b, l.patchMapAt + 4, 5000); },
       "patch 1: its 90-byte header at offset 5000 passes the end of the map"},
      {"routes past the map", nullptr,
       [](auto& b, auto& l) { b[l.patchMapAt + 101 + 89] = 4; },
       "patch 1: 4 routes make it 102 bytes long at offset 101, past the end of the map"},
      {"patch 0 not ending a table of 4-byte entries", nullptr,
       [](auto& b, auto& l) { setU32(b, l.patchMapAt, 6); },
       "patch map: patch 0 at offset 6 does not end an offset table of 4-byte entries"},
      {"a voice parameter above 127", nullptr,
       [](auto& b, auto& l) { b[l.patchMapAt + 101 + param::pan] = 200; },
       "patch 1: pan is 200; the synthesizer reads 0 to 127"},
      {"a channel parameter above 127", nullptr,
       [](auto& b, auto& l) { b[l.patchMapAt + 8 + patchByte(param::compOutGain)] = 128; },
       "patch 0: compOutGain is 128; the synthesizer reads 0 to 127"},
      {"a global parameter above 127", nullptr,
       [](auto& b, auto& l) { b[l.globalParamsAt + param::masterCompOutGain] = 255; },
       "global parameters: masterCompOutGain is 255; the synthesizer reads 0 to 127"},
      {"program without a patch",
       [](TestModule& s) { s.channels[15].programs[1].value[0] = 2; }, nullptr,
       "channel 15 programs: record 1 at tick 48 selects program 2, but the patch map holds patches 0 to 1"},
      {"running value of 128",
       [](TestModule& s) { s.channels[3].pitchBends[1].value[1] = 128; }, nullptr,
       "channel 3 pitch bends: record 1 at tick 16 plays the second value 128; played values must stay below 128"},
      {"record time at 0xFFFFFFFF",
       [](TestModule& s) {
         s.channels[0].notes.clear();
         // A stored gap reaches at most 0xFFFFFF, so the time is built up in steps: 256 * 16777215
         // = 4,294,967,040.
         for (uint32_t t = 0; t <= 256; ++t) s.channels[0].notes.push_back({t * 0xFFFFFFu, {1, 0}});
         // Record 257, only 255 ticks later, lands on 0xFFFFFFFF, the value the player uses for
         // "no event".
         s.channels[0].notes.push_back({0xFFFFFFFFu, {1, 0}});
       },
       nullptr,
       "channel 0 notes: record 257 falls at tick 4294967295; record times must stay below 4294967295"},
      {"a gap over 32 bits of frames",
       [](TestModule& s) {
         // 441 * 16777215 kept to 32 bits is 3,103,784,519. Times 16777119 ticks and divided by
         // 1,280,000, that gives the 40,681,689,238 frames in the message.
         s.globals = {{0, 0xFFFFFFu}};
         // The last records of the other channels are at tick 96, so the long gap starts there and
         // not at 0.
         s.channels[0].notes = {{0, {60, 1}}, {0xFFFFFF, {60, 0}}};
       },
       nullptr,
       "tick 96: the gap of 16777119 ticks to tick 16777215 takes 40681689238 frames at 44100 Hz, more than 32 bits hold"},
      {"an instant over the event buffer",
       [](TestModule& s) { s.channels[1].notes.assign(2048, {7, {60, 100}}); }, nullptr,
       "tick 7: the messages due at this instant need 4098 bytes with the end byte, but the event buffer holds 4096"},
      {"too many texts", nullptr,
       [](auto& b, auto& l) { setU32(b, l.speechAt, 257); },
       "speech block: 257 texts are more than the 256 a module may carry"},
      {"offsets past the block", nullptr,
       [](auto& b, auto& l) { setU32(b, l.speechAt, 6); },
       "speech block: 6 text offsets need 28 bytes, but the block holds 24"},
      {"a text outside the block", nullptr,
       [](auto& b, auto& l) { setU32(b, l.speechAt + 8, 24); },
       "speech text 1: offset 24 lies outside the block of 24 bytes"},
      {"a text without its zero byte", nullptr,
       [](auto& b, auto&) { b.back() = 'x'; },
       "speech text 1: the text at offset 18 has no zero byte before the block ends at 24"},
      {"a speech block too short for its count",
       [](TestModule& s) { s.rawSpeech = std::vector<uint8_t>{0, 0}; }, nullptr,
       "speech block: 2 bytes cannot hold the 4-byte text count"},
  };
  for (const Fault& f : faults) {
    TestModule s = richModule();
    // Order matters: tune edits the module before it is built, while bytes needs the finished file
    // and its layout.
    if (f.tune) f.tune(s);
    ModuleLayout layout;
    auto bytes = buildModule(s, &layout);
    if (f.bytes) f.bytes(bytes, layout);
    const std::string message = check(bytes);
    // rfind with position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(message.rfind(f.message, 0), 0u) << f.name << "\n  got: " << message;
  }
}

TEST(Validator, SpeechSizesThatSelectTheBlankTexts) {
  for (size_t size : {size_t(0), size_t(8192), size_t(100000)}) {
    TestModule s = richModule();
    s.rawSpeech = std::vector<uint8_t>(size < 8192 ? size : 0, 0);
    ModuleLayout layout;
    auto bytes = buildModule(s, &layout);
    // For 8192 and 100000 only the size field claims a block; no speech bytes are in the file.
    setU32(bytes, layout.countAt("speech size"), uint32_t(size));
    EXPECT_EQ(check(bytes), "ok") << size;  // such a block is never read
  }
}

TEST(Validator, RefusesEveryTruncation) {
  const auto bytes = buildModule(richModule());
  // Each shorter length must fail, down to the cut that loses only the zero byte ending the last
  // text.
  for (size_t n = 0; n < bytes.size(); ++n) {
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + n);
    cut.shrink_to_fit();  // so that the sanitizer sees the end
    ASSERT_NE(check(cut), "ok") << n;
  }
}

TEST(Validator, RefusesEveryCountPastTheEnd) {
  ModuleLayout layout;
  const auto bytes = buildModule(richModule(), &layout);
  for (const auto& field : layout.counts) {
    if (field.name == "speech size") continue;  // 8192 and above: blank texts, no block
    // The first two values overflow 32 bits once multiplied by a record size, and the second is -1
    // if read as signed. The third is small enough not to overflow but still far past the end and
    // over both block limits.
    for (uint32_t v : {0x7FFFFFFFu, 0xFFFFFFFFu, 0x00FFFFFFu}) {
      auto broken = bytes;
      setU32(broken, field.offset, v);
      EXPECT_NE(check(broken), "ok") << field.name << " = " << v;
    }
  }
}

// Random byte changes, insertions and removals: the validator never reads
// outside the file or hangs, and a module it accepts plays to its end with
// every buffer complete, within 4096 bytes and free of stray status bytes.
TEST(Validator, WhateverItAcceptsPlaysSafely) {
  const auto base = buildModule(richModule());
  std::mt19937 rng(2024);
  // Uniform from 0 to n - 1, so n must not be 0; at most four removals cannot empty the module.
  auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); };
  // One player takes all accepted modules in turn, so state left over from an earlier one would
  // show up here.
  Harness h(base);
  int accepted = 0;
  for (int i = 0; i < 4000; ++i) {
    std::vector<uint8_t> m = base;
    const int edits = 1 + int(pick(4));
    for (int e = 0; e < edits; ++e) {
      const size_t at = pick(m.size());
      // Values 4 and 5 both reach the default, which makes a random byte twice as likely as each
      // other edit.
      switch (pick(6)) {
        case 0: m.insert(m.begin() + at, uint8_t(pick(256))); break;
        case 1: m.erase(m.begin() + at); break;
        case 2: m[at] = 0xFF; break;
        case 3: m[at] = 0; break;
        default: m[at] = uint8_t(pick(256)); break;
      }
    }
    m.shrink_to_fit();
    std::string error;
    if (!validateModule(m.data(), m.size(), error)) {
      ASSERT_FALSE(error.empty());
      continue;
    }
    ++accepted;
    // The parsed module points into these bytes, so they are stored in the harness, which outlives
    // the walk, and opened only after the copy.
    h.module = m;
    ASSERT_TRUE(open(*h.player, h.module.data(), 44100));
    const auto lines = h.walk();
    for (const auto& line : lines) {
      ASSERT_LE(line.bytes.size(), size_t(kEventBufferBytes));
      ASSERT_EQ(line.bytes.back(), 0xFD);
      // Running status starts afresh in each buffer, so a data byte in first place would have no
      // status to belong to.
      ASSERT_GE(line.bytes[0], 0x80);  // a status, or the end byte alone
      for (size_t b = 0; b + 1 < line.bytes.size(); ++b) {
        const uint8_t v = line.bytes[b];
        // Notes end as 0x90 with velocity 0, so 0x80 to 0x8F must not occur, nor anything from
        // 0xF0 up before the end byte.
        ASSERT_TRUE(v < 0x80 || (v >= 0x90 && v < 0xF0)) << int(v);
      }
    }
  }
  // Without this floor the test would also pass if the validator refused every changed module.
  EXPECT_GT(accepted, 100);  // the mutations also reach the sequencer
}

}  // namespace
}  // namespace orvo::test
