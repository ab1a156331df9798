// Turning a Standard MIDI File and a patch bank into a tune, and the checks
// that a tune fits the module format before it is written.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "orvo/bank.h"
#include "format/module_writer.h"
#include "orvo/smf.h"

namespace orvo::tool {

// A note-on of the singing channel and the lyric on it, for the speller.
struct SungNote {
  uint64_t frame = 0;      // at 44,100 Hz
  uint64_t nextFrame = 0;  // of the next note-on of the singer, or the end
  std::string syllable;    // as the file gives it ("Hap-", "py ", ...); empty: none
  std::string phonemes;    // the speller's: the symbols sung on this note, "" for none
};

// Fills in the phonemes of every note (the syllables through a pronouncing
// dictionary, each fitting before the next note). Warnings name what it
// could not spell, once each.
inline constexpr int kLyricSpeed = 3;  // control blocks per speech step while singing lyrics

using LyricSpeller = std::function<void(std::vector<SungNote>& notes, std::vector<std::string>& warnings)>;

// Merges the MIDI file's tracks into the module's lists and takes the
// bank's globals, patches, starting programs and texts. What the format
// cannot carry is dropped with one warning per kind of event and track (the
// first one named by tick and seconds, with the count of the rest); what
// would change the music is an error. Messages name `midiName`.
//
// With standard controls and a bank without speech texts, the lyrics of the
// file (lyric events, or the text events of a .kar file) on the singer's
// notes become the speech texts, spelt by `speller` (none: lyrics unsung).
bool buildTune(const SmfFile& smf, const Bank& bank, const std::string& midiName, Tune& tune, std::string& error,
               std::vector<std::string>& warnings, const LyricSpeller* speller = nullptr);

// What the writer needs of a tune: lists in time order, deltas below 2^24
// ticks, times below 0xFFFFFFFF, running values below 128, programs within
// the patch map, each named by track and time. The rest of what a module
// may hold (the size of an instant, the length of a gap) is decided by the
// validator on the module written.
bool checkTune(const Tune& tune, const std::string& midiName, std::string& error);

// Letters of a speech text that start no phoneme symbol (they play as
// pauses): one warning per text naming the first such place.
void checkSpeechTexts(const std::vector<std::string>& texts, const std::string& bankName,
                      std::vector<std::string>& warnings);

// `orvo build` without the writing: a bank and the MIDI file it names, or a
// MIDI file with the starter bank, made into a tune and a validated module
// (levelled as the bank or the settings ask). False: `error` says why;
// `warnings` holds the warnings either way.
struct BuildSettings {
  enum class Level { Bank, Off, Target };
  std::string dictionary;  // the pronouncing dictionary that sings lyrics
  Level level = Level::Bank;
  double loudness = 0.0;   // LUFS, with Level::Target
  bool strict = false;     // warnings are errors
  std::string outputName;  // names the module in messages
};
struct BuiltModule {
  std::string midiPath;
  Tune tune;
  std::vector<uint8_t> module;
  std::string levelText;  // what the levelling did, for the summary
  std::string error;
  std::vector<std::string> warnings;
};
bool buildModule(const std::string& input, const BuildSettings& settings, BuiltModule& out);

// Seconds from the start to `tick` under the tune's tempo map.
double secondsAt(const Tune& tune, uint64_t tick);

// The bank that rebuilds `tune` with the MIDI file written by `tuneToSmf`.
Bank tuneToBank(const Tune& tune, const std::string& midiName);
SmfFile tuneToSmf(const Tune& tune);

}  // namespace orvo::tool
