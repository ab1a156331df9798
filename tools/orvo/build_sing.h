// The singer's texts from the lyrics of a MIDI file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orvo/build_clock.h"
#include "orvo/build_tune.h"

namespace orvo::tool {

// The lyric events of the file (or, in a .kar file, its text events other
// than the "@" headers) on the notes of MIDI channel `singer`, as the
// tune's speech texts: each lyric on the first note-on at or after it,
// spelt by `speller`. Each note speaks its syllable and then waits ("!")
// for the next note-on; text 0 waits without a word until the first. The
// result is the controller-4 records of engine channel 15 that set the
// speed and select the texts, a new text where one would overflow.
std::vector<TuneRecord> singLyrics(const std::vector<Placed>& events, const FileClock& clock, uint64_t fileEnd,
                                   int singer, const LyricSpeller& speller, Tune& tune, const std::string& midiName,
                                   std::vector<std::string>& warnings);

}  // namespace orvo::tool
