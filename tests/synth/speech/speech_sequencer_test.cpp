// The text sequencer: symbol matching, row timing, holds, wrap, controller 4.
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "synth/speech/phoneme_tables.h"
#include "synth/speech/speech_synth.h"

namespace orvo {
namespace {

class Sequencer : public ::testing::Test {
 protected:
  void start(const char* text) {
    speech = std::make_unique<SpeechSynth>();  // zeroed, as the engine leaves it
    setSampleRate(*speech, 44100);
    init(*speech);
    texts[0] = text;
    setTexts(*speech, texts);
  }

  // Runs `ticks` blocks and returns the rows approached, run-length coded.
  std::vector<std::pair<int, int>> rowRuns(int ticks) {
    std::vector<std::pair<int, int>> runs;
    for (int i = 0; i < ticks; ++i) {
      stepSequencer(*speech);
      if (!runs.empty() && runs.back().first == speech->curRow) {
        ++runs.back().second;
      } else {
        runs.push_back({speech->curRow, 1});
      }
    }
    return runs;
  }

  std::vector<float> frameOf(int rowA, int rowB, float w) {
    std::vector<float> frame(kSpeechCoefficients);
    convertFrame(*speech, phonemeRow(*speech, rowA), phonemeRow(*speech, rowB), w, frame.data());
    return frame;
  }

  std::vector<float> target() const {
    return std::vector<float>(speech->targetFrame, speech->targetFrame + kSpeechCoefficients);
  }

  std::unique_ptr<SpeechSynth> speech;
  const char* texts[kSpeechTexts] = {};
};

using Runs = std::vector<std::pair<int, int>>;

TEST_F(Sequencer, RowsLastTheirDurationsTimesTheMultiplier) {
  // At speed 3 a step is 3 blocks. "p" plays rows 47, 48 and 49 (8, 1 and
  // 2 steps); after the wrap the first step lasts one block (47: 1 + 7 * 3).
  struct Case {
    const char* text;
    int vowelBlocks;
  };
  for (const Case& c : {Case{"p2aa", 90}, Case{"paa", 45}, Case{"p0aa", 45}, Case{"paa7", 45}}) {
    start(c.text);
    EXPECT_EQ(rowRuns(33 + c.vowelBlocks + 31),
              (Runs{{47, 24}, {48, 3}, {49, 6}, {4, c.vowelBlocks}, {47, 22}, {48, 3}, {49, 6}}))
        << c.text;
  }
}

TEST_F(Sequencer, TextStartingWithAHoldPausesAtTheWrap) {
  // The pause after the wrap starts with a step of one block: 1 + 4 * 3.
  start("_aa");
  EXPECT_EQ(rowRuns(1), (Runs{{kPauseRow, 1}}));
  noteOff(*speech);
  EXPECT_EQ(rowRuns(45 + 13 + 5), (Runs{{4, 45}, {kPauseRow, 18}}));
  EXPECT_EQ(speech->holdForNoteOff, 1);
  EXPECT_EQ(speech->stepsLeft, 0);
}

TEST_F(Sequencer, EmptyAndDigitOnlyTextsRepeatThePause) {
  for (const char* text : {"", "5", "12"}) {
    start(text);
    const Runs runs = rowRuns(60);
    ASSERT_EQ(runs.size(), 1u) << text;
    EXPECT_EQ(runs[0].first, kPauseRow) << text;
  }
}

TEST_F(Sequencer, SymbolsMatchCaseInsensitivelyLongestFirst) {
  struct Case {
    const char* text;
    int entry;
  };
  const Case cases[] = {{"th", 2}, {"TH", 2}, {"tH", 2}, {"t", 34}, {"ng", 1}, {"NG", 1},
                        {"n", 40}, {"x", 51}, {"sil", 0}, {"SiL", 0}, {"si", 42}, {"!", 51}};
  for (const Case& c : cases) {
    start("");
    // A digit in front: "!" after digits is an unmatched character, not a hold.
    const std::string text = std::string("1") + c.text;
    texts[0] = text.c_str();
    setTexts(*speech, texts);
    stepSequencer(*speech);
    EXPECT_EQ(speech->entry, c.entry) << c.text;
    EXPECT_EQ(speech->holdForNoteOn, 0) << c.text;
  }
}

TEST_F(Sequencer, MultiplierSaturates) {
  start("123456789012aa");
  stepSequencer(*speech);
  EXPECT_EQ(speech->entry, 16);
  EXPECT_EQ(speech->multiplier, kMaxSpeechMultiplier);
  EXPECT_EQ(speech->stepsLeft, kMaxSpeechMultiplier * 15 - 1);
}

TEST_F(Sequencer, DominanceShapesTheBlend) {
  // Between two vowels (dominance 2 each) the blend is linear: the first
  // block of "iy" (7 steps, 21 blocks) still weighs "aa" by 20/21.
  start("aaiy");
  rowRuns(45);
  stepSequencer(*speech);
  ASSERT_EQ(speech->curRow, 17);
  EXPECT_EQ(target(), frameOf(17, 4, 20.0f * (1.0f / 21.0f)));
  // From "aa" (2) to the stop closure (23) the row is reached at once.
  start("aap");
  rowRuns(45);
  stepSequencer(*speech);
  ASSERT_EQ(speech->curRow, 47);
  EXPECT_EQ(target(), frameOf(47, 47, 0.0f));
  // The last block of a row is the row itself.
  start("aaiy");
  rowRuns(45 + 21);
  EXPECT_EQ(target(), frameOf(17, 4, 0.0f));
}

TEST_F(Sequencer, HoldsWaitForTheirNoteEvents) {
  start("!aa_iy");
  const std::vector<float> before = target();
  EXPECT_EQ(rowRuns(10), (Runs{{kPauseRow, 10}}));
  EXPECT_EQ(speech->holdForNoteOn, 1);
  EXPECT_EQ(target(), before);  // the frame stays put while holding
  noteOff(*speech);             // the wrong event releases nothing
  EXPECT_EQ(rowRuns(5), (Runs{{kPauseRow, 5}}));
  noteOn(*speech);
  EXPECT_EQ(rowRuns(45 + 20), (Runs{{4, 65}}));
  EXPECT_EQ(speech->holdForNoteOff, 1);
  noteOff(*speech);
  // "iy", then the wrap: one pause row, then the hold at the start again.
  EXPECT_EQ(rowRuns(21 + 13 + 30), (Runs{{17, 21}, {kPauseRow, 43}}));
  EXPECT_EQ(speech->holdForNoteOn, 1);
}

TEST_F(Sequencer, ControllerFourSelectsTextsAndSetsTheSpeed) {
  start("aa");
  const char* table[kSpeechTexts] = {"aa", nullptr, "p"};
  setTexts(*speech, table);
  rowRuns(7);
  controller(*speech, 4, 2);
  EXPECT_EQ(speech->textStart, table[2]);
  EXPECT_EQ(speech->prevRow, kPauseRow);
  EXPECT_EQ(speech->curRow, kPauseRow);
  const std::vector<float> pause = frameOf(kPauseRow, kPauseRow, 0.0f);
  EXPECT_EQ(std::vector<float>(speech->currentFrame, speech->currentFrame + kSpeechCoefficients), pause);
  EXPECT_EQ(target(), pause);
  // Counters are kept: what was left of the "aa" row (12 steps and 2
  // blocks) plays on the pause row before "p" begins.
  EXPECT_EQ(rowRuns(38 + 24), (Runs{{kPauseRow, 38}, {47, 24}}));

  // A null entry plays as an empty text: the pause for ever.
  controller(*speech, 4, 1);
  ASSERT_NE(speech->textCursor, nullptr);
  EXPECT_EQ(rowRuns(40).back().first, kPauseRow);

  // Speed: 64 is one block per step, and 63 (speed 0) acts the same.
  for (int value : {64, 63}) {
    start("paa");
    controller(*speech, 4, value);
    EXPECT_EQ(speech->speed, value - 63);
    EXPECT_EQ(rowRuns(11 + 15 + 8), (Runs{{47, 8}, {48, 1}, {49, 2}, {4, 15}, {47, 8}})) << value;
  }
}

TEST_F(Sequencer, NullTextLeavesTheSequencerIdle) {
  start(nullptr);
  const std::vector<float> before = target();
  EXPECT_EQ(rowRuns(20), (Runs{{kPauseRow, 20}}));
  EXPECT_EQ(target(), before);
  // Initialisation without texts starts on an empty text instead.
  speech = std::make_unique<SpeechSynth>();
  setSampleRate(*speech, 44100);
  init(*speech);
  ASSERT_NE(speech->textCursor, nullptr);
  EXPECT_EQ(*speech->textCursor, '\0');
}

}  // namespace
}  // namespace orvo

namespace orvo {
namespace {

// The token reader every reader of a speech text shares.
TEST(SpeechToken, DigitsThenTheFirstMatchingSymbolOrOneCharacter) {
  const struct {
    const char* text;
    int32_t multiplier, entry, length;
  } cases[] = {
      {"", 0, -1, 0},         {"7", 7, -1, 1},           {"aa", 0, 16, 2},     {"2AA ", 2, 16, 3},
      {"sil", 0, 0, 3},       {"si", 0, 42, 1},          {"ng", 0, 1, 2},      {"x", 0, kPauseEntry, 1},
      {"3!", 3, kPauseEntry, 2}, {"123456th", 9999, 2, 8}, {"00t", 0, 34, 3},
  };
  for (const auto& c : cases) {
    const SpeechToken t = readSpeechToken(c.text);
    EXPECT_EQ(t.multiplier, c.multiplier) << c.text;
    EXPECT_EQ(t.entry, c.entry) << c.text;
    EXPECT_EQ(t.length, c.length) << c.text;
  }
}

}  // namespace
}  // namespace orvo
