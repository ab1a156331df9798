// The event stream: bytes, ticks and frames of every instant.
#include <gtest/gtest.h>

#include "player/module_validator.h"
#include "player/player_harness.h"
#include "player/random_modules.h"

namespace orvo::test {
namespace {

// Checks the player's event stream against referenceEvents on random modules, and against
// hand-worked lines for single rules such as list order and running status. Both ways build the
// module bytes, pass them through the validator, walk them in a Harness and compare formatted
// text. The hand-worked cases also check the first line of the reference itself. The last two
// tests cover the rounding of frames and the state after the final instant.
Record note(uint32_t t, uint8_t n, uint8_t v = 100) { return {t, {n, v}}; }
Record one(uint32_t t, uint8_t v) { return {t, {v, 0}}; }

// Validates at the rate it plays at, because the frame length of a gap, which the validator
// limits, depends on the rate.
std::vector<std::string> walkLines(const TestModule& tune, int32_t rate = 44100) {
  const auto bytes = buildModule(tune);
  std::string error;
  EXPECT_TRUE(validateModule(bytes.data(), bytes.size(), error, rate)) << error;
  Harness h(bytes, rate);
  EXPECT_TRUE(h.opened);
  std::vector<std::string> out;
  for (const auto& l : h.walk()) out.push_back(formatLine(l));
  return out;
}

TEST(Sequencer, MatchesTheReferenceOnRandomModules) {
  std::mt19937 rng(1234);
  for (int i = 0; i < 300; ++i) {
    RandomModuleOptions options;
    // The longest gap still fits 32 bits of frames: at 48000 Hz and tempo 600000 a tick takes 225
    // frames, and 16777215 * 225 = 3,774,873,375.
    options.bigDeltas = i % 3 == 0;
    const TestModule tune = randomModule(rng, options);
    const int32_t rate = i % 5 == 0 ? 48000 : 44100;
    const auto bytes = buildModule(tune);
    std::string error;
    ASSERT_TRUE(validateModule(bytes.data(), bytes.size(), error, rate)) << i << ": " << error;
    Harness h(bytes, rate);
    ASSERT_TRUE(h.opened);
    ASSERT_EQ(formatLines(h.walk()), formatLines(referenceEvents(tune, rate))) << "module " << i;
  }
}

struct Case {
  const char* name;
  TestModule tune;
  std::vector<std::string> expected;  // the first lines of the walk
};

// Replaces the patches of s with two, so a case built here may select only programs 0 and 1.
TestModule withChannel(int ch, TestChannel c, TestModule s = {}) {
  s.channels[ch] = std::move(c);
  s.patches = {makePatch(), makePatch()};
  return s;
}

std::vector<Case> edgeCases() {
  std::vector<Case> cases;
  {
    TestModule s;
    s.channels[0] = {{note(10, 60)}, {one(0, 5)}, {}, {}};
    s.channels[1] = {{note(10, 62)}, {one(0, 3)}, {}, {}};
    // Six patches, because channel 0 selects program 5 and the validator refuses a program without
    // a patch.
    s.patches = {makePatch(), makePatch(), makePatch(), makePatch(), makePatch(), makePatch()};
    cases.push_back({"programs at tick 0 come first", s, {"0 0 c0 05 c1 03 fd", "1722 10 90 3c 64 91 3e 64 fd"}});
  }
  cases.push_back({"two notes of one tick share the status",
                   withChannel(3, {{note(0, 60), note(0, 64, 90)}, {}, {}, {}}),
                   {"0 0 93 3c 64 40 5a fd"}});
  {
    TestChannel c{{note(0, 60)}, {}, {}, {}};
    c.controllers[3] = {one(0, 7)};
    cases.push_back({"controller before note", withChannel(2, c), {"0 0 b2 04 07 92 3c 64 fd"}});
  }
  {
    TestChannel c{{note(0, 60)}, {one(0, 1)}, {{0, {0, 64}}}, {}};
    // Controllers 1 to 7 get 10, 20, ... 70, hex 0a to 46, so a swapped pair would show in the
    // bytes.
    for (int k = 0; k < 7; ++k) c.controllers[k] = {one(0, uint8_t(10 * (k + 1)))};
    cases.push_back({"order program, controllers 1..7, pitch bend, notes", withChannel(0, c),
                     {"0 0 c0 01 b0 01 0a 02 14 03 1e 04 28 05 32 06 3c 07 46 e0 00 40 90 3c 64 fd"}});
  }
  {
    TestChannel c{{note(0, 60)}, {one(0, 1), one(0, 0)}, {}, {}};
    // Two records at tick 0 make two instants at frame 0; the second carries no note, since the
    // first already sent it.
    c.controllers[0] = {one(0, 9), one(0, 8), one(5, 7)};
    cases.push_back({"one program and controller record per tick", withChannel(0, c),
                     {"0 0 c0 01 b0 01 09 90 3c 64 fd", "0 0 c0 00 b0 01 08 fd", "861 5 b0 01 07 fd"}});
  }
  cases.push_back({"the earliest record sets the first instant",
                   withChannel(0, {{note(1000, 60), note(1001, 60, 0)}, {}, {}, {}}),
                   {"0 1000 90 3c 64 fd", "172 1001 90 3c 00 fd"}});
  {
    TestModule s;
    s.channels[0] = {{note(0, 60), note(0, 62)}, {}, {}, {}};
    s.channels[1] = {{note(0, 40)}, {}, {}, {}};
    cases.push_back({"running status ends at a new channel", s, {"0 0 90 3c 64 3e 64 91 28 64 fd"}});
  }
  cases.push_back({"running values wrap",
                   withChannel(0, {{note(0, 100, 100), note(1, 5, 0), note(2, 127, 127)}, {}, {}, {}}),
                   {"0 0 90 64 64 fd", "172 1 90 05 00 fd", "344 2 90 7f 7f fd"}});
  {
    TestModule s = withChannel(0, {{note(0, 60), note(32, 60, 0)}, {}, {}, {}});
    // 16 ticks at 371519 take 2047.998 frames, cut to 2047; the next 16 at 500000 take 2756.25,
    // giving 2047 + 2756 = 4803. The fractions go to the accumulator, which doesn't wrap here.
    s.globals = {{0, 371519}, {16, 500000}};
    cases.push_back({"a global event alone sends an empty buffer", s,
                     {"0 0 90 3c 64 fd", "2047 16 fd", "4803 32 90 3c 00 fd"}});
  }
  {
    // 16777215 ticks * 172.265625 frames = 2,890,137,427 after truncation, more than a signed
    // 32-bit count holds.
    TestModule s = withChannel(0, {{note(0, 60), note(0xFFFFFF, 60, 0)}, {}, {}, {}});
    cases.push_back({"a 24-bit delta", s, {"0 0 90 3c 64 fd", "2890137427 16777215 90 3c 00 fd"}});
  }
  // With nothing to play, the tick is the no-event marker 0xFFFFFFFF and the frame stays 0.
  cases.push_back({"a module without records sends one end byte", TestModule{},
                   {"0 4294967295 fd"}});
  return cases;
}

TEST(Sequencer, EdgeCases) {
  for (const Case& c : edgeCases()) {
    const auto lines = walkLines(c.tune);
    // Stops before the loop below could index past the end of a walk that came out too short.
    ASSERT_GE(lines.size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < c.expected.size(); ++i) EXPECT_EQ(lines[i], c.expected[i]) << c.name;
    EXPECT_EQ(formatLines(referenceEvents(c.tune, 44100)).substr(0, c.expected[0].size()),
              c.expected[0])
        << c.name;
  }
}

// Δ = 1 at tempo 371519 gives 127 frames and a remainder of 1,279,879; the
// accumulator wraps at the 3356th gap and only then adds the extra frame.
TEST(Sequencer, TheAccumulatorAddsAFrameOnlyWhenItWraps) {
  TestModule s;
  s.globals = {{0, 371519}};
  for (uint32_t t = 0; t <= 3400; ++t) s.channels[0].notes.push_back(note(t, 60, t % 2 ? 0 : 100));
  Harness h(buildModule(s));
  const auto lines = h.walk();
  ASSERT_EQ(lines.size(), 3401u);
  // After 3355 gaps the remainders sum to 4,293,994,045, just under 2^32 = 4,294,967,296; one more
  // brings them to 4,295,273,924 and wraps.
  for (uint32_t k = 0; k < lines.size(); ++k)
    ASSERT_EQ(lines[k].frame, 127u * k + (k >= 3356 ? 1 : 0)) << "instant " << k;
  // The default tempo: 172 frames per tick with 128 ticks per beat.
  s.globals.clear();
  Harness d(buildModule(s));
  EXPECT_EQ(d.walk()[1].frame, 172u);
}

TEST(Sequencer, FinishesWithTheLastRecordsAndThenTicksNoMore) {
  Harness h(buildModule(withChannel(5, {{note(0, 60), note(7, 60, 0)}, {}, {}, {}})));
  play(*h.player, 0);
  skipToNextInstant(*h.player);
  EXPECT_EQ(h.player->state, PlayerState::Playing);
  skipToNextInstant(*h.player);
  EXPECT_EQ(h.player->state, PlayerState::Finished);
  EXPECT_EQ(h.player->nextEventTime, kNoEvent);
  // A tick after the end must neither send a line nor move currentTime to the no-event marker.
  tick(*h.player);
  EXPECT_EQ(h.lines.size(), 2u);
  EXPECT_EQ(h.player->currentTime, 7u);
}

}  // namespace
}  // namespace orvo::test
