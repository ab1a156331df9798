// The phoneme tables: the rows and symbols the synthesizer is built on.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

#include "synth/speech/phoneme_tables.h"

namespace orvo {
namespace {

// Rows are compared with exact float equality, so the decoder has to yield these whole numbers
// without rounding error. A sample of rows pins the values, while the loop after it runs over the
// full table with range checks.
TEST(PhonemeTable, DecodingReproducesTheFixedRows) {
  struct Row {
    int row;
    float values[kPhonemeColumns];
  };
  const Row rows[] = {
      {4, {790, 60, 880, 90, 2500, 150, 270, 62, 0, 0, -19, 64, 63, 43, 36, -16, -1, 15, 2}},
      {17, {250, 60, 2320, 90, 3200, 150, 270, 62, 0, 0, -19, 64, 47, 50, 45, -16, -1, 7, 2}},
      {18, {490, 60, 1480, 90, 2500, 150, 270, 0, 0, 0, -19, -16, -16, -16, -16, -16, -1, 5, 31}},
      {36, {480, 40, 1000, 170, 2200, 120, 360, 62, 0, 0, -19, 40, 44, 47, -16, 56, -1, 8, 11}},
      {47, {190, 60, 760, 90, 2500, 150, 270, 0, 60, 60, -19, -16, -16, -16, -16, -16, -1, 8, 23}},
      {48, {190, 60, 760, 90, 2500, 150, 270, 0, 60, 60, -19, 38, 63, 57, 52, -16, -1, 1, 29}},
      {50, {490, 60, 1480, 90, 2500, 150, 270, 0, 0, 0, -19, -16, -16, -16, -16, -16, -1, 6, 29}},
      {54, {400, 200, 1720, 90, 2620, 220, 270, 0, 32, 60, -19, -16, 42, 42, 54, 50, 45, 12, 18}},
  };
  static float table[kPhonemeRows][kPhonemeColumns];
  decodePhonemeTable(table);
  for (const Row& r : rows) {
    for (int c = 0; c < kPhonemeColumns; ++c) EXPECT_EQ(table[r.row][c], r.values[c]) << r.row << ":" << c;
  }
  // Every row of the table is usable: positive durations and dominances,
  // frequencies inside the band.
  for (int r = 0; r < kPhonemeRows; ++r) {
    EXPECT_GE(table[r][kDuration], 1) << r;
    EXPECT_GE(table[r][kDominance], 1) << r;
    // The upper bound of 8000 is exclusive, and so is the lower bound of 0: a frequency column may
    // not use zero to mean unused.
    for (int c : {kF1, kF2, kF3, kFN}) EXPECT_TRUE(table[r][c] > 0 && table[r][c] < 8000) << r << ":" << c;
  }
  // Row 49 closes "p" with its own duration of two steps.
  EXPECT_EQ(table[49][kDuration], 2);
}

TEST(PhonemeTable, SymbolTableInMatchingOrder) {
  const char* expected =
      "sil:50 ng:38 th:57 sh:55 dh:12,51,13 zh:67,51,67 ch:9,10 ih:25 eh:16 ae:1 ah:60 oh:39 "
      "uh:42 ax:0 iy:17 er:19 aa:4 ao:5 uw:61 ey:2,25 ay:28,25 oy:41,25 aw:45,46 ow:40,46 "
      "ia:26,27 ea:3,27 ua:43,27 ll:35 wh:63 ix:0 el:34 rx:53 h:24 p:47,48,49 t:56,58,59 "
      "k:31,32,33 b:6,7,8 d:11,14,15 g:21,22,23 m:36 n:37 f:20 s:54 v:62,51,62 z:66,51,68 "
      "l:34 r:52 w:63 q:51 y:65 j:29,30,51,30  :18";
  std::string listed;
  for (const SpeechSymbol& s : speechSymbols) {
    // The separator goes before an entry once the list has text. The last symbol's name is itself
    // one space, which is why the expected string ends with two spaces before ":18".
    if (!listed.empty()) listed += ' ';
    // Names are read to at most four characters, so one that fills the field needs no terminator.
    listed += std::string(s.name, strnlen(s.name, 4)) + ':';
    for (int i = 0; i < kSymbolRows && s.rows[i] >= 0; ++i) {
      if (i) listed += ',';
      listed += std::to_string(s.rows[i]);
    }
    // The first negative entry ends a symbol's row list, and all slots after it must hold -1 too.
    // A symbol that uses all its slots has no end mark and passes here.
    for (int i = 0; i < kSymbolRows; ++i) {
      if (s.rows[i] < 0) {
        for (int k = i; k < kSymbolRows; ++k) EXPECT_EQ(s.rows[k], -1) << s.name;
        break;
      }
    }
  }
  EXPECT_EQ(listed, expected);
}


// The sequencer takes the first symbol that starts the text (letters
// compared without case), so a symbol must come before every shorter one it
// starts with, or it could never be matched; no name may repeat.
TEST(PhonemeTable, EverySymbolCanBeMatched) {
  auto folded = [](const SpeechSymbol& s) {
    std::string name(s.name, strnlen(s.name, 4));
    // Setting bit 0x20 turns ASCII capitals into small letters and leaves small letters and the
    // space as they are.
    for (char& c : name) c = static_cast<char>(c | 0x20);
    return name;
  };
  for (int i = 0; i < kSpeechSymbols; ++i) {
    const std::string earlier = folded(speechSymbols[i]);
    // An empty name is a prefix of any text, so it would hide all the symbols after it.
    ASSERT_FALSE(earlier.empty()) << i;
    for (int j = i + 1; j < kSpeechSymbols; ++j) {
      const std::string later = folded(speechSymbols[j]);
      // rfind with position 0 looks at the start of the string alone, so 0 means "later" begins
      // with "earlier" or equals it. With "sh" before "s" the search gives npos and passes; the
      // reverse order would give 0.
      EXPECT_NE(later.rfind(earlier, 0), 0u)
          << "\"" << later << "\" (entry " << j << ") comes after \"" << earlier << "\" (entry " << i
          << "), which always matches first";
    }
  }
}

// The committed table is what its generator writes from phonemes.tsv.
TEST(PhonemeTable, CommittedTableIsGeneratedFromItsSource) {
  if (std::system("python3 -c '' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 is not installed";
  const std::string source = ORVO_SOURCE_DIR;
  // The fresh output goes to the build directory, so the committed file is not overwritten by the
  // test.
  const std::string generated = std::string(ORVO_BINARY_DIR) + "/phoneme_bytes.generated.cpp";
  const std::string command = "python3 '" + source + "/tools/speech/gen_phoneme_table.py' '" + source +
                              "/tools/speech/phonemes.tsv' '" + generated + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  // Binary mode makes line endings count in the comparison. A file that can't be opened reads as
  // an empty string.
  auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  };
  const std::string committed = read(source + "/src/synth/speech/phoneme_bytes.cpp");
  // Without this check, two unreadable files would compare as equal.
  ASSERT_FALSE(committed.empty());
  EXPECT_TRUE(read(generated) == committed)
      << "src/synth/speech/phoneme_bytes.cpp differs from what tools/speech/gen_phoneme_table.py writes from "
         "phonemes.tsv; run the script";
  std::remove(generated.c_str());
}

}  // namespace
}  // namespace orvo
