// Phoneme tables of the speech synthesizer: the 52 symbols the text
// sequencer matches (each a name and up to four parameter rows) and the
// 69-row parameter table, stored as running differences and decoded at
// initialisation: row[r][c] = (sum of the first c*69 + r + 1 bytes) * scale[c].
#pragma once

#include <cstdint>

#include "synth/units/constants.h"

namespace orvo {

// Columns of a parameter row.
enum PhonemeColumn : int {
  kF1 = 0,          // formant 1 frequency, Hz
  kB1 = 1,          // formant 1 bandwidth, Hz
  kF2 = 2,          // formant 2 frequency, Hz
  kB2 = 3,          // formant 2 bandwidth, Hz
  kF3 = 4,          // formant 3 frequency, Hz
  kB3 = 5,          // formant 3 bandwidth, Hz
  kFN = 6,          // nasal formant frequency, Hz
  kVoicing = 7,     // source amplitudes: 70 is a gain of 1, 6 steps double it
  kAspiration = 8,
  kFrication = 9,
  kBypass = 10,
  kA1 = 11,         // formant amplitudes, same units
  kA2 = 12,
  kA3 = 13,
  kA4 = 14,
  kAN = 15,
  kA56 = 16,        // formants 5 and 6
  kDuration = 17,   // steps
  kDominance = 18,  // shapes the blend between neighbouring rows
};

inline constexpr int kPauseRow = 18;
inline constexpr int kPauseEntry = kSpeechSymbols - 1;  // " ": unmatched characters
inline constexpr int kMatchedSymbols = kSpeechSymbols - 1;
inline constexpr int kSymbolRows = 4;

struct SpeechSymbol {
  char name[4];           // NUL-padded
  int8_t rows[kSymbolRows];  // -1 ends a shorter sequence
};

extern const SpeechSymbol speechSymbols[kSpeechSymbols];
extern const int8_t phonemeTableBytes[kPhonemeTableBytes];
extern const float phonemeColumnScale[kPhonemeColumns];

// Decodes phonemeTableBytes into rows of kPhonemeColumns floats.
void decodePhonemeTable(float table[kPhonemeRows][kPhonemeColumns]);

}  // namespace orvo
