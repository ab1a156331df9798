// Spelling the lyrics of a MIDI file for the singer: syllables joined into
// words, each word looked up in the pronouncing dictionary of
// `orvo speak --words`, its phones shared out over the word's notes one
// vowel each, and each note's symbols cut to what the speech sequencer
// says before the next note-on.
#pragma once

#include "orvo/build_tune.h"
#include "orvo/speak_words.h"

namespace orvo::tool {

// The speller for buildTune; `dictionary` must outlive it. `midiName`
// names the file in warnings.
LyricSpeller lyricSpeller(const PronouncingDictionary& dictionary, const std::string& midiName);

}  // namespace orvo::tool
