// The speech text sequencer of SpeechSynth: the token reader that
// every reader of a speech text shares, and the operations that walk a text
// once per control block. A token is optional duration digits, then the
// first symbol of the table whose name starts the rest (letters compared
// without case), or one unmatched character, which plays as a pause.
#pragma once

#include <cstdint>

namespace orvo {

struct SpeechSynth;

// Largest duration multiplier a text can give; longer digit runs saturate.
inline constexpr int32_t kMaxSpeechMultiplier = 9999;

struct SpeechToken {
  int32_t multiplier;  // the digits' value, 0 without digits
  int32_t entry;       // symbol index (kPauseEntry: unmatched); -1: the text ended after the digits
  int32_t length;      // characters read, the digits included
};

// The token at the start of a NUL-terminated text.
SpeechToken readSpeechToken(const char* text);

// The player's text table (entries 0..63 are used).
void setTexts(SpeechSynth& speech, const char* const* texts);
// Back to the pause frame and to the start of `text` (null: the empty text).
void startText(SpeechSynth& speech, const char* text);
// Channel 15 events.
void controller(SpeechSynth& speech, int number, int value);
void noteOn(SpeechSynth& speech);
void noteOff(SpeechSynth& speech);
// Once per control block: the next step of the text, the new target frame.
void stepSequencer(SpeechSynth& speech);

}  // namespace orvo
