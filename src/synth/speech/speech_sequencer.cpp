// The speech text sequencer: reads a phoneme text token by token (optional
// duration digits, then the longest symbol name that matches, or one
// unmatched character as a pause; "!" and "_" hold for a note-on or a
// note-off) and once per control block blends the current and the previous
// parameter row into the formant bank's target frame:
//   w = x^(dominance(previous) / dominance(current)),  x = steps left / steps
#include "synth/speech/speech_sequencer.h"

#include "synth/speech/phoneme_tables.h"
#include "synth/speech/speech_synth.h"
#include "synth/units/numeric.h"

namespace orvo {

namespace {

constexpr int kDominanceSnap = 8;  // larger differences reach the new row at once

const char kEmptyText[] = "";

int32_t effectiveSpeed(const SpeechSynth& s) { return s.speed < 1 ? 1 : s.speed; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Length of the symbol if it starts `text` (letters compared with bit 0x20 set).
int matchSymbol(const char* text, const SpeechSymbol& symbol) {
  int i = 0;
  for (; i < 4 && symbol.name[i] != 0; ++i) {
    if ((static_cast<unsigned char>(text[i]) | 0x20) != (static_cast<unsigned char>(symbol.name[i]) | 0x20)) {
      return 0;
    }
  }
  return i;
}

void wrapText(SpeechSynth& s);

// The next token. Digits with nothing after them are dropped and the end of
// the text is read.
void readPhoneme(SpeechSynth& s, bool afterWrap) {
  const SpeechToken token = readSpeechToken(s.textCursor);
  s.subIndex = 0;
  s.textCursor += token.length;
  if (token.entry < 0) {
    if (!afterWrap) {
      wrapText(s);
    } else {
      // A text of nothing but digits: it plays as a pause.
      s.entry = kPauseEntry;
      s.multiplier = 1;
    }
    return;
  }
  s.multiplier = token.multiplier == 0 ? 1 : token.multiplier;
  s.entry = token.entry;
}

// End of text: back to its start, whose first step lasts one block.
void wrapText(SpeechSynth& s) {
  s.textCursor = s.textStart;
  s.multiplier = 1;
  s.frameCount = 1;
  s.entry = kPauseEntry;
  s.subIndex = 0;
  const char c = *s.textCursor;
  if (c == 0 || c == '!' || c == '_') return;
  readPhoneme(s, true);
}

// Next row of the current symbol, or the next token. False: a hold began.
bool advanceRow(SpeechSynth& s, int32_t speed) {
  s.subIndex += 1;
  if (s.subIndex >= kSymbolRows || speechSymbols[s.entry].rows[s.subIndex] < 0) {
    const char c = *s.textCursor;
    if (c == 0) {
      wrapText(s);
    } else if (c == '!' || c == '_') {
      if (c == '!') {
        s.holdForNoteOn = 1;
      } else {
        s.holdForNoteOff = 1;
      }
      s.textCursor += 1;
      s.stepsLeft = 0;
      s.frameCount = 0;
      return false;
    } else {
      readPhoneme(s, false);
    }
  }
  s.prevRow = s.curRow;
  s.curRow = speechSymbols[s.entry].rows[s.subIndex];
  int32_t steps = roundToInt(static_cast<float>(s.multiplier) * s.phonemeTable[s.curRow][kDuration]);
  if (steps < 1) steps = 1;
  s.stepsLeft = steps;
  s.stepFraction = 1.0f / static_cast<float>(steps * speed);
  s.stepsLeft -= 1;
  return true;
}

void selectText(SpeechSynth& s, const char* text) {
  s.textStart = s.textCursor = text;
}

}  // namespace

SpeechToken readSpeechToken(const char* text) {
  SpeechToken token{0, -1, 0};
  const char* p = text;
  while (isDigit(*p)) {
    token.multiplier = token.multiplier * 10 + (*p - '0');
    if (token.multiplier > kMaxSpeechMultiplier) token.multiplier = kMaxSpeechMultiplier;
    ++p;
  }
  if (*p == 0) {
    token.length = static_cast<int32_t>(p - text);
    return token;
  }
  for (int e = 0; e < kMatchedSymbols; ++e) {
    const int length = matchSymbol(p, speechSymbols[e]);
    if (length > 0) {
      token.entry = e;
      token.length = static_cast<int32_t>(p - text) + length;
      return token;
    }
  }
  token.entry = kPauseEntry;
  token.length = static_cast<int32_t>(p - text) + 1;
  return token;
}

void startText(SpeechSynth& s, const char* text) {
  resetFrames(s);
  s.prevRow = s.curRow = kPauseRow;
  s.subIndex = kSymbolRows;
  selectText(s, text ? text : kEmptyText);
}

void setTexts(SpeechSynth& s, const char* const* texts) {
  for (int i = 0; i < kSpeechTexts; ++i) s.texts[i] = texts[i];
  selectText(s, s.texts[0]);
}

void controller(SpeechSynth& s, int number, int value) {
  if (number == 4) {
    if (value < 63) {
      startText(s, s.texts[value < 0 ? 0 : value]);
    } else {
      s.speed = value - 63;
    }
  } else if (number == 5) {
    s.formantScale = static_cast<float>(detExp2(static_cast<float>(value - 64) / 128.0f));
  }
}

void noteOn(SpeechSynth& s) { s.holdForNoteOn = 0; }

void noteOff(SpeechSynth& s) { s.holdForNoteOff = 0; }

void stepSequencer(SpeechSynth& s) {
  if (s.holdForNoteOff || s.holdForNoteOn || s.textCursor == nullptr) return;
  const int32_t speed = effectiveSpeed(s);
  if (s.frameCount <= 0) {
    s.frameCount = speed;
    if (s.stepsLeft > 0) {
      s.stepsLeft -= 1;
    } else if (!advanceRow(s, speed)) {
      return;
    }
  }
  s.frameCount -= 1;
  const int32_t t = s.stepsLeft * speed + s.frameCount;
  float x = static_cast<float>(t) * s.stepFraction;
  // A speed change inside a row could push x past 1; the blend never
  // extrapolates beyond the row being left.
  if (x > 1.0f) x = 1.0f;
  const float* cur = s.phonemeTable[s.curRow];
  const float* prev = s.phonemeTable[s.prevRow];
  const float domPrev = prev[kDominance];
  const float domCur = cur[kDominance];
  const float difference = domPrev - domCur;
  const float* b = (difference > kDominanceSnap || difference < -kDominanceSnap) ? cur : prev;
  float w = 0.0f;
  if (x > 0.0f) w = static_cast<float>(detExp2(static_cast<double>(domPrev / domCur) * detLog2(x)));
  convertFrame(s, cur, b, w, s.targetFrame);
}

}  // namespace orvo
