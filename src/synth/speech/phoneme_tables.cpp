// The symbol table and the decoding of the parameter table.
#include "synth/speech/phoneme_tables.h"

namespace orvo {

// Matching order: longer names before the shorter names they start with.
const SpeechSymbol speechSymbols[kSpeechSymbols] = {
    {"sil", {50, -1, -1, -1}},    {"ng", {38, -1, -1, -1}},     {"th", {57, -1, -1, -1}},
    {"sh", {55, -1, -1, -1}},     {"dh", {12, 51, 13, -1}},     {"zh", {67, 51, 67, -1}},
    {"ch", {9, 10, -1, -1}},      {"ih", {25, -1, -1, -1}},     {"eh", {16, -1, -1, -1}},
    {"ae", {1, -1, -1, -1}},      {"ah", {60, -1, -1, -1}},     {"oh", {39, -1, -1, -1}},
    {"uh", {42, -1, -1, -1}},     {"ax", {0, -1, -1, -1}},      {"iy", {17, -1, -1, -1}},
    {"er", {19, -1, -1, -1}},     {"aa", {4, -1, -1, -1}},      {"ao", {5, -1, -1, -1}},
    {"uw", {61, -1, -1, -1}},     {"ey", {2, 25, -1, -1}},      {"ay", {28, 25, -1, -1}},
    {"oy", {41, 25, -1, -1}},     {"aw", {45, 46, -1, -1}},     {"ow", {40, 46, -1, -1}},
    {"ia", {26, 27, -1, -1}},     {"ea", {3, 27, -1, -1}},      {"ua", {43, 27, -1, -1}},
    {"ll", {35, -1, -1, -1}},     {"wh", {63, -1, -1, -1}},     {"ix", {0, -1, -1, -1}},
    {"el", {34, -1, -1, -1}},     {"rx", {53, -1, -1, -1}},     {"h", {24, -1, -1, -1}},
    {"p", {47, 48, 49, -1}},      {"t", {56, 58, 59, -1}},      {"k", {31, 32, 33, -1}},
    {"b", {6, 7, 8, -1}},         {"d", {11, 14, 15, -1}},      {"g", {21, 22, 23, -1}},
    {"m", {36, -1, -1, -1}},      {"n", {37, -1, -1, -1}},      {"f", {20, -1, -1, -1}},
    {"s", {54, -1, -1, -1}},      {"v", {62, 51, 62, -1}},      {"z", {66, 51, 68, -1}},
    {"l", {34, -1, -1, -1}},      {"r", {52, -1, -1, -1}},      {"w", {63, -1, -1, -1}},
    {"q", {51, -1, -1, -1}},      {"y", {65, -1, -1, -1}},      {"j", {29, 30, 51, 30}},
    {" ", {18, -1, -1, -1}},
};

// Indexed by PhonemeColumn, so a new or moved column needs its factor moved too. The frequency and
// bandwidth columns are stored in units of 10 or 20 Hz, which keeps the sums small: a sum of 50 in
// kF2 gives 1000 Hz.
const float phonemeColumnScale[kPhonemeColumns] = {10, 10, 20, 10, 20, 10, 10, 1, 1, 1,
                                                   1,  1,  1,  1,  1,  1,  1,  1, 1};

// Reads kPhonemeRows * kPhonemeColumns bytes in one pass, with no check against the array's
// length. Changing one byte shifts its own entry and every later one, so an edit to a single value
// must be balanced in the byte after it.
void decodePhonemeTable(float table[kPhonemeRows][kPhonemeColumns]) {
  // Declared outside both loops because the sum carries over from the last row of one column to
  // the first row of the next.
  int32_t sum = 0;
  const int8_t* next = phonemeTableBytes;
  // Columns form the outer loop to match the byte order; swapping the loops would scatter the
  // values.
  for (int c = 0; c < kPhonemeColumns; ++c) {
    for (int r = 0; r < kPhonemeRows; ++r) {
      sum += *next++;
      // Only the stored copy is scaled. If a column ends at 25 and the next byte is -5, the next
      // column starts from 20, which is 400 under a scale of 20.
      table[r][c] = static_cast<float>(sum) * phonemeColumnScale[c];
    }
  }
}

}  // namespace orvo
