// A pitch contour for a spoken text: the carrier's pitch over time, in
// semitones from its note, as the sum of a declination, accents on stressed
// vowels and a final fall:
//
//   p(t) = start - slope t  +  sum over accents a_k bump_k(t)  -  fall(t)
//
// where slope = min(decline / T, maxSlope) over the utterance's length T,
// bump_k rises from 0 to 1 over the first part of its vowel, stays there to
// the vowel's end and falls back over `accentRelease`, and fall(t) ramps to
// `finalFall` over the last `finalFallSeconds`. The contour is sampled once
// per control block and quantised to the steps that controller 1 of
// `orvo speak`'s carrier (1/8 semitone per value, 64 for none) can carry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvo::tool {

struct ContourSettings {
  double start = 1.0;              // semitones at the first sound
  double decline = 2.5;            // semitones lost over the whole utterance ...
  double maxSlope = 1.0;           // ... at most this many per second
  double accent = 1.5;             // semitones a stressed vowel rises
  double accentOnset = 0.04;       // seconds the rise takes at the vowel's start
  double accentRelease = 0.08;     // seconds the fall takes after the vowel
  double finalFall = 1.5;          // semitones the last stretch falls further
  double finalFallSeconds = 0.2;
};

// Controller steps per semitone, and the value for no offset.
inline constexpr int kContourStepsPerSemitone = 8;
inline constexpr int kContourCentre = 64;

struct ContourPoint {
  uint32_t block;  // control block from the text's start
  uint8_t value;   // controller value from this block on
};

// Control blocks at which each token of `text` starts playing, as the
// sequencer reads it at `speed` from a note-on at block 0, and the block
// at which the text has been spoken once (it must end in a hold, "!").
void tokenStartBlocks(const std::string& text, int speed, std::vector<uint32_t>& starts, uint32_t& end);

// The contour of `text` (ending in "!") whose tokens listed in `accents`
// (indices in reading order) are stressed vowels: a point at block 0, then
// one wherever the value changes. `soundingBlocks` is the utterance's length.
std::vector<ContourPoint> pitchContour(const std::string& text, int speed, const std::vector<int>& accents,
                                       uint32_t soundingBlocks, const ContourSettings& settings = {});

}  // namespace orvo::tool
