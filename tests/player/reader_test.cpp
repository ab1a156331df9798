// parse: the two size limits and the speech text rules.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "player/module_builder.h"
#include "player/tune_player.h"

namespace orvo::test {
namespace {

TestModule oneNote() {
  TestModule s;
  s.channels[0].notes = {{0, {60, 100}}};
  return s;
}

TEST(Reader, SizeLimitsOfTheGlobalBlockAndThePatchMap) {
  struct Case {
    size_t globalSize, patchMapSize;
    bool accepted;
  } cases[] = {{16384, 94, true}, {16385, 94, false}, {23, 1048576, true}, {23, 1048577, false}};
  for (const Case& c : cases) {
    TestModule s = oneNote();
    s.globalParams.assign(c.globalSize, 0);
    s.patches[0].resize(c.patchMapSize - 4);
    const auto bytes = buildModule(s);
    auto player = std::make_unique<TunePlayer>();
    EXPECT_EQ(parse(*player, bytes.data()), c.accepted) << c.globalSize << " " << c.patchMapSize;
  }
}

TEST(Reader, SpeechTexts) {
  auto player = std::make_unique<TunePlayer>();
  const char* const* table = player->module.speechTexts;

  // A block of T texts fills entries 0..T-1 and clears the others, so that
  // a player given a second module never points into the first.
  TestModule s = oneNote();
  s.texts = {"hello", "w3orld"};
  auto bytes = buildModule(s);
  ASSERT_TRUE(parse(*player, bytes.data()));
  EXPECT_STREQ(table[0], "hello");
  EXPECT_STREQ(table[1], "w3orld");
  EXPECT_EQ(table[2], nullptr);

  s.texts = {"again"};
  auto second = buildModule(s);
  ASSERT_TRUE(parse(*player, second.data()));
  EXPECT_STREQ(table[0], "again");
  EXPECT_EQ(table[1], nullptr);

  s.texts = {};  // T = 0: no text at all
  auto empty = buildModule(s);
  ASSERT_TRUE(parse(*player, empty.data()));
  for (int i = 0; i < kSpeechTextSlots; ++i) ASSERT_EQ(table[i], nullptr) << i;

  // Speech size 0 and 8192: every entry the one blank text.
  for (size_t size : {size_t(0), size_t(8192)}) {
    s.rawSpeech = std::vector<uint8_t>(size, 0xAA);
    auto blank = buildModule(s);
    ASSERT_TRUE(parse(*player, blank.data()));
    for (int i = 0; i < kSpeechTextSlots; ++i) ASSERT_STREQ(table[i], " ") << size;
    EXPECT_EQ(table[0], table[255]);
  }

  // 8191 is still a block.
  std::vector<uint8_t> block(8191, 'a');
  block[0] = 1, block[1] = block[2] = block[3] = 0;  // one text
  block[4] = 8, block[5] = block[6] = block[7] = 0;  // at offset 8
  block[8190] = 0;
  s.rawSpeech = block;
  auto big = buildModule(s);
  ASSERT_TRUE(parse(*player, big.data()));
  EXPECT_EQ(std::strlen(table[0]), 8190u - 8);
  EXPECT_EQ(table[1], nullptr);
}

// One player, two modules: the first is freed before the second plays, and
// the second selects (controller 4 on the speech channel) a text slot only
// the first filled. The slot must be empty, not the first module's memory;
// under the address sanitizer a stale slot is a use after free.
TEST(Reader, APlayerReusedForASecondModuleKeepsNothingOfTheFirst) {
  auto player = std::make_unique<TunePlayer>();
  player->timeUnitsPerSecond = 1000;
  auto first = std::make_unique<std::vector<uint8_t>>([] {
    TestModule s = oneNote();
    s.texts = {"a", "hello world", "b"};
    return buildModule(s);
  }());
  ASSERT_TRUE(open(*player, first->data(), 44100));
  first.reset();

  TestModule s;
  s.texts = {"a"};
  s.channels[kSpeechChannel].notes = {{0, {60, 100}}, {64, {60, 0}}};
  s.channels[kSpeechChannel].controllers[3] = {{0, {1, 0}}};  // controller 4: text 1
  const auto second = buildModule(s);
  ASSERT_TRUE(open(*player, second.data(), 44100));
  for (int i = 1; i < kSpeechTextSlots; ++i) ASSERT_EQ(player->module.speechTexts[i], nullptr) << i;
  play(*player, 0);
  std::vector<float> out(2 * 4096);
  for (int i = 0; i < 8; ++i) render(*player, out.data(), 4096, false);
}

TEST(Reader, TheParsedView) {
  TestModule s;
  s.ticksPerBeat = 96;
  s.songLength = 4242;
  s.globals = {{0, 400000}, {10, 300000}};
  s.channels[2].notes = {{0, {60, 100}}, {5, {60, 0}}};
  s.channels[2].controllers[6] = {{0, {7, 0}}};
  ModuleLayout layout;
  const auto bytes = buildModule(s, &layout);
  auto player = std::make_unique<TunePlayer>();
  ASSERT_TRUE(parse(*player, bytes.data()));
  const TuneModule& m = player->module;
  EXPECT_EQ(m.ticksPerBeat, 96u);
  EXPECT_EQ(m.ticksPerBeatScaled, 960000u);
  EXPECT_EQ(m.songLength, 4242u);
  EXPECT_EQ(m.globalEventCount, 2u);
  EXPECT_EQ(m.globalEvents, bytes.data() + 12);
  EXPECT_EQ(m.channels[2].counts[kNoteList], 2u);
  EXPECT_EQ(m.channels[2].counts[kControllerList1 + 6], 1u);
  EXPECT_EQ(m.channels[2].lists[kNoteList], bytes.data() + layout.listAt[2][0]);
  EXPECT_EQ(m.channels[2].lists[kControllerList1 + 6], bytes.data() + layout.listAt[2][9]);
  EXPECT_EQ(m.channels[3].counts[kNoteList], 0u);
  EXPECT_EQ(m.globalParams, bytes.data() + layout.globalParamsAt);
  EXPECT_EQ(m.patchMap, bytes.data() + layout.patchMapAt);
  EXPECT_EQ(m.speechBlock, bytes.data() + layout.speechAt);
}

}  // namespace
}  // namespace orvo::test
