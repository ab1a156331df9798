// Turning a Standard MIDI File and a patch bank into a tune, and the checks
// that a tune fits the module format before it is written.
#pragma once

#include <string>
#include <vector>

#include "orvo/bank.h"
#include "format/module_writer.h"
#include "orvo/smf.h"

namespace orvo::tool {

// Merges the MIDI file's tracks into the module's lists and takes the
// bank's globals, patches, starting programs and texts. What the format
// cannot carry is dropped with one warning per kind of event and track (the
// first one named by tick and seconds, with the count of the rest); what
// would change the music is an error. Messages name `midiName`.
bool buildTune(const SmfFile& smf, const Bank& bank, const std::string& midiName, Tune& tune, std::string& error,
               std::vector<std::string>& warnings);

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

// `orvo build` without the writing: the bank, the MIDI file it names, the
// tune and the validated module. False: `error` says why (warnings apart).
struct BuiltModule {
  std::string midiPath;
  Tune tune;
  std::vector<uint8_t> module;
  std::string error;
  std::vector<std::string> warnings;
};
bool buildModule(const std::string& bankPath, BuiltModule& out);

// Seconds from the start to `tick` under the tune's tempo map.
double secondsAt(const Tune& tune, uint64_t tick);

// The bank that rebuilds `tune` with the MIDI file written by `tuneToSmf`.
Bank tuneToBank(const Tune& tune, const std::string& midiName);
SmfFile tuneToSmf(const Tune& tune);

}  // namespace orvo::tool
