// orvo speak: dictionary words to phoneme texts, and the rendered speech.
#include <gtest/gtest.h>

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "orvo/commands.h"
#include "orvo/speak_contour.h"
#include "orvo/speak_render.h"
#include "orvo/speak_words.h"
#include "synth/speech/phoneme_tables.h"

namespace orvo::tool {
namespace {

namespace fs = std::filesystem;

fs::path scratch(const std::string& name) {
  const fs::path dir = fs::temp_directory_path() / ("orvo-speak-test-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  return dir / name;
}

int runSpeak(std::vector<std::string> args) {
  CLI::App app;
  int exitCode = -1;
  registerSpeak(app, exitCode);
  args.insert(args.begin(), "speak");
  std::reverse(args.begin(), args.end());
  try {
    app.parse(args);
  } catch (const CLI::ParseError&) {
    return 2;
  }
  return exitCode;
}

TEST(SpeakWords, PhonesMapOntoSymbolsAndJoinUnambiguously) {
  std::vector<std::string> symbols;
  std::string error;
  ASSERT_TRUE(phonesToSymbols({"HH", "AH0", "L", "OW1"}, symbols, error));
  EXPECT_EQ(symbols, (std::vector<std::string>{"h", "ax", "l", "2ow"}));
  symbols.clear();
  ASSERT_TRUE(phonesToSymbols({"K", "AA1", "R", "D"}, symbols, error));
  EXPECT_EQ(symbols, (std::vector<std::string>{"k", "aa", "rx", "d"}));
  // The edition without stress marks: the last AH of a longer word and the
  // AH of a weak form are reduced, a lone AH is not.
  symbols.clear();
  ASSERT_TRUE(phonesToSymbols({"S", "OW", "F", "AH"}, symbols, error));
  EXPECT_EQ(symbols, (std::vector<std::string>{"s", "2ow", "f", "ax"}));
  symbols.clear();
  ASSERT_TRUE(phonesToSymbols({"K", "AH", "P"}, symbols, error));
  EXPECT_EQ(symbols, (std::vector<std::string>{"k", "2ah", "p"}));  // stressed: lengthened
  // Unmarked stress falls on the first full vowel (not AH, IH or ER, IH
  // before R is; a last IY or OW is not), or else on the first: "numbers"
  // keeps its AH, "seven" reduces its second, "zero", "period" and "city"
  // stress their first.
  symbols.clear();
  ASSERT_TRUE(phonesToSymbols({"N", "AH", "M", "B", "ER", "Z"}, symbols, error));
  EXPECT_EQ(symbols, (std::vector<std::string>{"ua", "3ah", "m", "b", "er", "z"}));
  symbols.clear();
  ASSERT_TRUE(phonesToSymbols({"S", "EH", "V", "AH", "N"}, symbols, error));
  EXPECT_EQ(symbols, (std::vector<std::string>{"s", "3eh", "v", "ax", "n"}));
  symbols.clear();
  ASSERT_TRUE(phonesToSymbols({"Z", "IH", "R", "OW"}, symbols, error));
  EXPECT_EQ(symbols, (std::vector<std::string>{"z", "2ih", "r", "ow"}));
  symbols.clear();
  ASSERT_TRUE(phonesToSymbols({"P", "IH", "R", "IY", "AH", "D"}, symbols, error));
  EXPECT_EQ(symbols, (std::vector<std::string>{"p", "2ih", "r", "iy", "ax", "d"}));
  symbols.clear();
  ASSERT_TRUE(phonesToSymbols({"S", "IH", "T", "IY"}, symbols, error));
  EXPECT_EQ(symbols, (std::vector<std::string>{"s", "2ih", "t", "iy"}));
  // A vowel is longer before a voiced consonant than before a voiceless one.
  symbols.clear();
  ASSERT_TRUE(phonesToSymbols({"K", "AE", "B"}, symbols, error));
  EXPECT_EQ(symbols, (std::vector<std::string>{"k", "3ae", "b"}));
  symbols.clear();
  ASSERT_TRUE(phonesToSymbols({"K", "AE", "P"}, symbols, error));
  EXPECT_EQ(symbols, (std::vector<std::string>{"k", "2ae", "p"}));
  symbols.clear();
  ASSERT_TRUE(phonesToSymbols({"S", "IH1", "K", "S"}, symbols, error));
  EXPECT_EQ(symbols, (std::vector<std::string>{"s", "2ih", "k", "s"}));
  symbols.clear();
  ASSERT_TRUE(phonesToSymbols({"DH", "AH"}, symbols, error, true));
  EXPECT_EQ(symbols, (std::vector<std::string>{"ia", "ax"}));
  // dh, w and an n before a vowel are spoken through the rows kept for
  // speech ("ia", "oh", "ua"), not the singer's; an n elsewhere is the plain
  // n ("seven" above, "one" here).
  symbols.clear();
  ASSERT_TRUE(phonesToSymbols({"W", "AH1", "N"}, symbols, error));
  EXPECT_EQ(symbols, (std::vector<std::string>{"oh", "3ah", "n"}));
  symbols.clear();
  EXPECT_FALSE(phonesToSymbols({"K", "XX1"}, symbols, error));
  EXPECT_NE(error.find("XX1"), std::string::npos);

  // Neighbours that would read as another symbol are kept apart by "1".
  EXPECT_EQ(joinSymbols({"n", "g"}), "n1g");
  EXPECT_EQ(joinSymbols({"t", "h", "s", "h"}), "t1hs1h");
  EXPECT_EQ(joinSymbols({"k", "ae", "t"}), "kaet");
}

// A long random run of symbols joins into a text that the sequencer reads
// back as exactly those symbols, although each join looks only at its tail.
TEST(SpeakWords, LongJoinsReadBackAsTheirSymbols) {
  std::vector<std::string> names;
  for (int e = 0; e < kMatchedSymbols; ++e) names.push_back(speechSymbols[e].name);
  uint32_t seed = 12345;
  std::vector<std::string> symbols;
  for (int k = 0; k < 4000; ++k) {
    seed = seed * 1664525u + 1013904223u;
    symbols.push_back(names[(seed >> 16) % names.size()]);
  }
  const std::string text = joinSymbols(symbols);
  // Read it back as the sequencer does: digits, then the first symbol in
  // table order whose name is a prefix.
  std::vector<std::string> read;
  for (size_t i = 0; i < text.size();) {
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    const std::string* match = nullptr;
    for (const std::string& name : names) {
      if (text.compare(i, name.size(), name) == 0) {
        match = &name;
        break;
      }
    }
    ASSERT_NE(match, nullptr) << "at " << i;
    read.push_back(*match);
    i += match->size();
  }
  EXPECT_EQ(read, symbols);
}

TEST(SpeakWords, WordsComeFromTheDictionaryAndUnknownWordsAreNamed) {
  const fs::path dict = scratch("small.dict");
  std::ofstream(dict) << "cat K AE T\nsat S AE T\nsat(2) S EH T\nthe DH AH\nat AE T\nto T UW\ncats K AE T S\n"
                      "rabbit R AE B IH T\n";
  PronouncingDictionary dictionary;
  std::string error;
  ASSERT_TRUE(loadPronouncingDictionary(dict.string(), dictionary, error)) << error;
  std::string text;
  // Every symbol carries its length in thirds of its rows (a text of words
  // is read at one block per step; a step of the table lasts three).
  ASSERT_TRUE(wordsToPhonemes("The cat, sat.", dictionary, text, error)) << error;
  // Words run on, except that a pause follows a word ending in a stop. The
  // spoken dh ("ia") lasts a third longer than its rows.
  EXPECT_EQ(text, "4ia3ax3k6ae3t3 3s6ae3t");
  // A word that starts with a vowel gets a glottal onset after another word,
  // or the pause after a stop. "at" is a function word: weak inside the
  // sentence (unstressed, short), strong at its end.
  ASSERT_TRUE(wordsToPhonemes("to at the cat at", dictionary, text, error)) << error;
  EXPECT_EQ(text, "3t3uw3q2ae3t3 4ia3ax3k6ae3t3 6ae3t");
  // The accents of the contour: the stressed vowels, counted in tokens.
  std::vector<std::string> pieces;
  std::vector<std::vector<int>> accents;
  ASSERT_TRUE(wordsToPhonemePieces("at the cat at", dictionary, 1000, pieces, error, &accents)) << error;
  EXPECT_EQ(accents, (std::vector<std::vector<int>>{{6, 9}}));
  ASSERT_TRUE(wordsToPhonemes("to cat to", dictionary, text, error)) << error;
  EXPECT_EQ(text, "3t3uw3k6ae3t3 3t8uw");
  // Consonants next to each other in a word are shortened; lengths come in
  // thirds of a symbol's rows, so that a reduced vowel can be shorter than
  // its rows.
  ASSERT_TRUE(wordsToPhonemes("cats", dictionary, text, error)) << error;
  EXPECT_EQ(text, "3k6ae2t2s");
  ASSERT_TRUE(wordsToPhonemes("rabbit sat", dictionary, text, error)) << error;
  EXPECT_EQ(text, "3r8ae3b2ix3t3 3s6ae3t");
  // At twice the blocks per step, twice the lengths (but for rounding).
  ASSERT_TRUE(wordsToPhonemePieces("cats", dictionary, 1000, pieces, error, nullptr, 6)) << error;
  EXPECT_EQ(pieces, (std::vector<std::string>{"6k12ae4t4s"}));
  EXPECT_FALSE(wordsToPhonemes("the dog", dictionary, text, error));
  EXPECT_NE(error.find("\"dog\""), std::string::npos);

  const fs::path wav = scratch("dog.wav");
  EXPECT_EQ(runSpeak({"the dog", "--words", "--dict", dict.string(), "-o", wav.string()}), 1);
  EXPECT_FALSE(fs::exists(wav));
  EXPECT_EQ(runSpeak({"cat", "--words", "--dict", (dict.string() + ".missing"), "-o", wav.string()}), 1);

  // Input longer than one text is split between words; the pieces together
  // say the same as the one text, but for its pauses after "cat" and "sat",
  // where a split falls there.
  std::string many;
  for (int k = 0; k < 300; ++k) many += "the cat sat ";
  ASSERT_TRUE(wordsToPhonemePieces(many, dictionary, 100, pieces, error)) << error;
  ASSERT_GT(pieces.size(), 1u);
  std::string joined;
  for (const std::string& piece : pieces) {
    EXPECT_LE(piece.size(), 100u);
    joined += piece;
  }
  ASSERT_TRUE(wordsToPhonemes(many, dictionary, text, error));
  auto withoutPauses = [](const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
      size_t j = i;
      while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
      if (j < s.size() && s[j] == ' ') {
        i = j + 1;  // a pause token and its multiplier
      } else {
        out.append(s, i, j + 1 - i);
        i = j + 1;
      }
    }
    return out;
  };
  EXPECT_EQ(withoutPauses(joined), withoutPauses(text));
}

// `orvo speak --words` reads its texts at one block per step, with the speed
// asked for in their multipliers: the recording lasts as long as that
// reading, and twice the speed value makes it about twice as long.
TEST(Speak, WordsAreSpokenAtTheSpeedAskedFor) {
  const fs::path dict = scratch("speed.dict");
  std::ofstream(dict) << "cats K AE T S\n";
  PronouncingDictionary dictionary;
  std::string error;
  ASSERT_TRUE(loadPronouncingDictionary(dict.string(), dictionary, error)) << error;
  auto frames = [&](const std::string& speed) -> sf_count_t {
    const fs::path wav = scratch("cats" + speed + ".wav");
    if (runSpeak({"cats", "--words", "--dict", dict.string(), "--speed", speed, "-o", wav.string()}) != 0) return -1;
    SF_INFO info{};
    SNDFILE* file = sf_open(wav.string().c_str(), SFM_READ, &info);
    if (file == nullptr) return -1;
    sf_close(file);
    return info.frames;
  };
  std::vector<std::string> pieces;
  ASSERT_TRUE(wordsToPhonemePieces("cats", dictionary, 1000, pieces, error, nullptr, 3)) << error;
  const uint32_t blocks = speechBlocks(pieces.front() + " !", kWordsTextSpeed);
  EXPECT_EQ(frames("3"), static_cast<sf_count_t>(blocks * 128 + kSpeakTailSeconds * 44100));
  const double tail = kSpeakTailSeconds * 44100;
  const double ratio = (static_cast<double>(frames("6")) - tail) / (static_cast<double>(frames("3")) - tail);
  EXPECT_NEAR(ratio, 2.0, 0.1);
}

TEST(Speak, WritesTheSpokenTextOnceWithItsOwnLength) {
  const fs::path wav = scratch("aa.wav");
  ASSERT_EQ(runSpeak({"2aa", "-o", wav.string(), "--note", "57"}), 0);
  SF_INFO info{};
  SNDFILE* file = sf_open(wav.string().c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr);
  std::vector<float> samples(static_cast<size_t>(info.frames) * info.channels);
  sf_readf_float(file, samples.data(), info.frames);
  sf_close(file);
  EXPECT_EQ(info.samplerate, 44100);
  EXPECT_EQ(info.channels, 2);
  // The vowel (30 steps of 3 blocks), the closing pause, the block that
  // reads the hold, then the tail.
  const uint32_t blocks = speechBlocks("2aa !", kSpeakDefaultSpeed);
  EXPECT_EQ(blocks, 90u + 15 + 1);
  EXPECT_EQ(info.frames, static_cast<sf_count_t>(blocks * 128 + kSpeakTailSeconds * 44100));
  // Loud in the middle of the vowel, fading out over its last blocks (the
  // carrier's release), silent in the tail.
  auto rms = [&](double from, double to) {
    double sum = 0;
    const size_t a = static_cast<size_t>(from * 44100), b = static_cast<size_t>(to * 44100);
    for (size_t i = a; i < b; ++i) sum += samples[2 * i] * samples[2 * i];
    return std::sqrt(sum / static_cast<double>(b - a));
  };
  const double vowel = rms(0.05, 0.25);
  const double end = speechBlocks("2aa!", kSpeakDefaultSpeed) * 128.0 / 44100;
  const double fading = rms(end - 0.01, end);
  const double tail = rms(static_cast<double>(info.frames) / 44100 - 0.05, static_cast<double>(info.frames) / 44100);
  EXPECT_GT(vowel, 0.01);
  EXPECT_LT(fading, vowel / 4);
  EXPECT_GT(fading, 0.0);
  EXPECT_LT(tail, vowel / 100);

  EXPECT_EQ(runSpeak({"aa!", "-o", wav.string()}), 1);  // holds cannot be spoken once
  EXPECT_EQ(runSpeak({"aa", "-o", wav.string(), "--note", "128"}), 2);
  EXPECT_EQ(runSpeak({"aa", "-o", (scratch("no-such-dir") / "x" / "y.wav").string()}), 1);
}

// The sequencer's timing of tokens, and the contour drawn on it: one
// point per change, the accent above the line through its neighbours, the
// end below the start.
TEST(SpeakContour, FollowsTheTokensTimingAndItsAccents) {
  std::vector<uint32_t> starts;
  uint32_t end = 0;
  tokenStartBlocks("aam2aa!", kSpeakDefaultSpeed, starts, end);
  // aa 15 steps, m 8, 2aa 30, of 3 blocks each; the "!" is read in the block after.
  EXPECT_EQ(starts, (std::vector<uint32_t>{0, 45, 69, 159}));
  EXPECT_EQ(end, 160u);

  ContourSettings c;
  const auto flat = pitchContour("aam2aa!", kSpeakDefaultSpeed, {}, end, c);
  const auto accented = pitchContour("aam2aa!", kSpeakDefaultSpeed, {2}, end, c);
  auto valueAt = [](const std::vector<ContourPoint>& points, uint32_t block) {
    int v = -1;
    for (const ContourPoint& p : points) {
      if (p.block <= block) v = p.value;
    }
    return v;
  };
  for (const auto* points : {&flat, &accented}) {
    ASSERT_FALSE(points->empty());
    EXPECT_EQ(points->front().block, 0u);
    EXPECT_EQ(points->front().value, kContourCentre + kContourStepsPerSemitone * c.start);
    for (size_t k = 1; k < points->size(); ++k) {
      EXPECT_GT((*points)[k].block, (*points)[k - 1].block);
      EXPECT_NE((*points)[k].value, (*points)[k - 1].value);
    }
  }
  // The flat line ends below where it starts by the final fall and more.
  EXPECT_LT(valueAt(flat, end - 1), valueAt(flat, 0) - kContourStepsPerSemitone * c.finalFall);
  // Inside the accented vowel, after its rise: the accent's height above the line.
  const uint32_t inside = 69 + 30;
  EXPECT_NEAR(valueAt(accented, inside) - valueAt(flat, inside), kContourStepsPerSemitone * c.accent, 1);
  EXPECT_EQ(valueAt(accented, 40), valueAt(flat, 40));
}

// Pitch of the left channel between two times, by autocorrelation, in
// semitones from note 60.
double pitchSemitones(const std::vector<float>& stereo, double from, double to) {
  const size_t a = static_cast<size_t>(from * 44100), n = static_cast<size_t>((to - from) * 44100);
  int best = 0;
  double bestValue = -1e30;
  for (int lag = 150; lag < 500; ++lag) {  // 88..294 Hz
    double sum = 0;
    for (size_t i = 0; i + static_cast<size_t>(lag) < n; ++i) sum += stereo[2 * (a + i)] * stereo[2 * (a + i + lag)];
    if (sum > bestValue) {
      bestValue = sum;
      best = lag;
    }
  }
  return 12.0 * std::log2(44100.0 / best / 130.8128);
}

// The contour reaches the carrier: its first stretch lies `start` above the
// note and its last well below that; without it the carrier stays on the note.
TEST(Speak, TheContourMovesTheCarriersPitch) {
  const std::string text = "6aa";
  SpeakSettings settings;
  std::vector<uint8_t> module;
  std::vector<float> flat, contoured;
  uint32_t frames = 0;
  std::string error;
  ASSERT_TRUE(speakModule(text, settings, module, frames, error)) << error;
  ASSERT_TRUE(renderModule(module, frames, flat, error)) << error;
  settings.contour = true;
  ASSERT_TRUE(speakModule(text, settings, module, frames, error)) << error;
  ASSERT_TRUE(renderModule(module, frames, contoured, error)) << error;
  const double end = speechBlocks(text + "!", kSpeakDefaultSpeed) * 128.0 / 44100;
  EXPECT_NEAR(pitchSemitones(flat, 0.03, 0.13), 0.0, 0.25);
  EXPECT_NEAR(pitchSemitones(flat, end - 0.15, end - 0.05), 0.0, 0.25);
  const double start = pitchSemitones(contoured, 0.03, 0.13);
  EXPECT_NEAR(start, ContourSettings{}.start, 0.3);
  EXPECT_LT(pitchSemitones(contoured, end - 0.15, end - 0.05), start - 1.0);
}

}  // namespace
}  // namespace orvo::tool
