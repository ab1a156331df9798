// Speech synthesizer: text sequencer (one parameter frame per control block)
// and the parallel formant bank that turns channel 15's voices into speech.
#include "synth/speech/speech_synth.h"

#include "synth/speech/phoneme_tables.h"
#include "synth/units/numeric.h"

namespace orvo {

namespace {

// Layout of a coefficient frame.
constexpr int kVoicingGain = kSpeechResonators * 3;
constexpr int kAspirationGain = kVoicingGain + 1;
constexpr int kFricationGain = kVoicingGain + 2;
constexpr int kBypassGain = kVoicingGain + 3;

// Fixed resonators 4..6 and the nasal bandwidth.
constexpr float kNasalBandwidth = 100.0f;
constexpr float kFixedFrequency[3] = {3200.0f, 4000.0f, 6000.0f};
constexpr float kFixedBandwidth[3] = {200.0f, 500.0f, 800.0f};
// The output resonator: a broad peak near the top of the band.
constexpr float kOutputFrequency = 12000.0f;
constexpr float kOutputBandwidth = 4000.0f;
constexpr float kOutputAmplitude = 2.0f;

constexpr float kHighPassCoefficient = 0.012f;  // not scaled with the rate: ~84 Hz at 44.1 kHz
constexpr int kDominanceSnap = 8;               // larger differences reach the new row at once

const char kEmptyText[] = "";

// Amplitude level to gain: 70 is unity, every 6 steps double it.
float levelGain(float level) { return static_cast<float>(detExp2((level - 70.0f) / 6.0f)); }

// Two-pole resonator y = a x + b y1 + c y2 with gain `amplitude` at 0 Hz.
void resonatorCoefficients(const SpeechSynth& s, float frequency, float bandwidth, float amplitude, float* abc) {
  const float r = static_cast<float>(detExp(bandwidth * s.minusPiOverRate));
  const float c = -(r * r);
  const float b = 2.0f * r * static_cast<float>(detCos(frequency * s.twoPiOverRate));
  abc[0] = amplitude * (1.0f - b - c);
  abc[1] = b;
  abc[2] = c;
}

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

// Optional digits, then a symbol (or one unmatched character as a pause).
// Digits with nothing after them are dropped and the end of the text is read.
void readPhoneme(SpeechSynth& s, bool afterWrap) {
  const char* p = s.textCursor;
  int32_t multiplier = 0;
  while (isDigit(*p)) {
    multiplier = multiplier * 10 + (*p - '0');
    if (multiplier > kMaxSpeechMultiplier) multiplier = kMaxSpeechMultiplier;
    ++p;
  }
  s.subIndex = 0;
  if (*p == 0) {
    s.textCursor = p;
    if (!afterWrap) {
      wrapText(s);
    } else {
      // A text of nothing but digits: it plays as a pause.
      s.entry = kPauseEntry;
      s.multiplier = 1;
    }
    return;
  }
  s.multiplier = multiplier == 0 ? 1 : multiplier;
  for (int e = 0; e < kMatchedSymbols; ++e) {
    const int length = matchSymbol(p, speechSymbols[e]);
    if (length > 0) {
      s.entry = e;
      s.textCursor = p + length;
      return;
    }
  }
  s.entry = kPauseEntry;
  s.textCursor = p + 1;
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

const float* phonemeRow(const SpeechSynth& s, int row) { return s.phonemeTable[row]; }

void setSampleRate(SpeechSynth& s, uint32_t sampleRate) {
  const double pi = 4.0 * detAtan(1.0);
  s.twoPiOverRate = static_cast<float>(2.0 * pi / sampleRate);
  s.minusPiOverRate = static_cast<float>(-pi / sampleRate);
}

void convertFrame(const SpeechSynth& s, const float* a, const float* b, float w,
                  float frame[kSpeechCoefficients]) {
  auto blend = [a, b, w](int col) { return a[col] + (b[col] - a[col]) * w; };
  const float scale = s.formantScale;
  resonatorCoefficients(s, blend(kFN) * scale, kNasalBandwidth, levelGain(blend(kAN)), frame + 0);
  resonatorCoefficients(s, blend(kF1) * scale, blend(kB1), levelGain(blend(kA1)), frame + 3);
  resonatorCoefficients(s, blend(kF2) * scale, blend(kB2), levelGain(blend(kA2)), frame + 6);
  resonatorCoefficients(s, blend(kF3) * scale, blend(kB3), levelGain(blend(kA3)), frame + 9);
  const float a4 = levelGain(blend(kA4));
  const float a56 = levelGain(blend(kA56));
  resonatorCoefficients(s, kFixedFrequency[0] * scale, kFixedBandwidth[0], a4, frame + 12);
  resonatorCoefficients(s, kFixedFrequency[1] * scale, kFixedBandwidth[1], a56, frame + 15);
  resonatorCoefficients(s, kFixedFrequency[2] * scale, kFixedBandwidth[2], a56, frame + 18);
  frame[kVoicingGain] = levelGain(blend(kVoicing));
  frame[kAspirationGain] = levelGain(blend(kAspiration));
  frame[kFricationGain] = levelGain(blend(kFrication));
  frame[kBypassGain] = levelGain(blend(kBypass));
}

void resetFrames(SpeechSynth& s) {
  for (int k = 0; k < kSpeechResonators; ++k) s.resonators[k].coefficients = s.currentFrame + 3 * k;
  s.outputResonator.coefficients = s.outputCoefficients;
  const float* pause = s.phonemeTable[kPauseRow];
  convertFrame(s, pause, pause, 0.0f, s.currentFrame);
  for (int k = 0; k < kSpeechCoefficients; ++k) s.targetFrame[k] = s.currentFrame[k];
}

void init(SpeechSynth& s) {
  decodePhonemeTable(s.phonemeTable);
  s.formantScale = 1.0f;
  s.speed = 3;
  resetFrames(s);
  s.prevRow = s.curRow = kPauseRow;
  s.subIndex = kSymbolRows;
  selectText(s, s.texts[0] ? s.texts[0] : kEmptyText);
  resonatorCoefficients(s, kOutputFrequency, kOutputBandwidth, kOutputAmplitude, s.outputCoefficients);
}

void setTexts(SpeechSynth& s, const char* const* texts) {
  for (int i = 0; i < kSpeechTexts; ++i) s.texts[i] = texts[i];
  selectText(s, s.texts[0]);
}

void controller(SpeechSynth& s, int number, int value) {
  if (number == 4) {
    if (value < 63) {
      resetFrames(s);
      s.prevRow = s.curRow = kPauseRow;
      s.subIndex = kSymbolRows;
      const int index = value < 0 ? 0 : value;
      selectText(s, s.texts[index] ? s.texts[index] : kEmptyText);
    } else {
      s.speed = value - 63;
    }
  } else if (number == 5) {
    s.formantScale = static_cast<float>(detExp2(static_cast<float>(value - 64) / 128.0f));
  }
}

void noteOn(SpeechSynth& s) { s.holdForNoteOn = 0; }

void noteOff(SpeechSynth& s) { s.holdForNoteOff = 0; }

void tick(SpeechSynth& s) {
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

bool stateFinite(const SpeechSynth& s) {
  bool finite = isFinite(s.lastExcitation) && isFinite(s.noiseState) && isFinite(s.highPass1) &&
                isFinite(s.highPass2) && isFinite(s.outputResonator.y1) && isFinite(s.outputResonator.y2);
  for (const SpeechResonator& r : s.resonators) finite = finite && isFinite(r.y1) && isFinite(r.y2);
  return finite;
}

void resetRenderer(SpeechSynth& s) {
  s.lastExcitation = 0.0f;
  s.noiseState = 0.0f;
  s.highPass1 = 0.0f;
  s.highPass2 = 0.0f;
  s.outputResonator.y1 = s.outputResonator.y2 = 0.0f;
  for (SpeechResonator& r : s.resonators) r.y1 = r.y2 = 0.0f;
}

void render(SpeechSynth& s, float* stereo, int frames) {
  if (frames <= 0) return;
  float coefficient[kSpeechCoefficients];
  float delta[kSpeechCoefficients];
  for (int k = 0; k < kSpeechCoefficients; ++k) {
    coefficient[k] = s.currentFrame[k];
    delta[k] = (s.targetFrame[k] - s.currentFrame[k]) / static_cast<float>(frames);
  }
  float y1[kSpeechResonators];
  float y2[kSpeechResonators];
  for (int k = 0; k < kSpeechResonators; ++k) {
    y1[k] = s.resonators[k].y1;
    y2[k] = s.resonators[k].y2;
  }
  const float* out = s.outputResonator.coefficients;
  const float outA = out[0], outB = out[1], outC = out[2];
  float outY1 = s.outputResonator.y1;
  float outY2 = s.outputResonator.y2;
  float lastExcitation = s.lastExcitation;
  float highPass1 = s.highPass1;
  float highPass2 = s.highPass2;
  uint32_t seed = s.noiseSeed;
  float noiseState = s.noiseState;

  auto noise = [&seed, &noiseState]() {
    seed = seed * 196314165u + 907633515u;
    noiseState = (bitsToFloat((seed >> 9) | 0x40000000u) - 3.0f) + 0.75f * noiseState;
    return 0.25f * noiseState;
  };
  auto resonate = [&coefficient, &y1, &y2](int k, float x) {
    const float* abc = coefficient + 3 * k;
    const float y = abc[0] * x + abc[1] * y1[k] + abc[2] * y2[k];
    y2[k] = y1[k];
    y1[k] = y;
    return y;
  };

  for (int i = 0; i < frames; ++i) {
    for (int k = 0; k < kSpeechCoefficients; ++k) coefficient[k] += delta[k];
    const float in = stereo[2 * i];
    const float e = coefficient[kVoicingGain] * in + coefficient[kAspirationGain] * noise();
    float sum = resonate(0, e) + resonate(1, e);
    const float l = coefficient[kFricationGain] * noise() + e - lastExcitation;
    lastExcitation = e;
    for (int k = 2; k < kSpeechResonators; ++k) sum = resonate(k, l) - sum;
    const float v = coefficient[kBypassGain] * l - sum - highPass1;
    highPass1 += kHighPassCoefficient * v;
    const float q = v - highPass2;
    highPass2 += kHighPassCoefficient * q;
    const float y = outA * q + outB * outY1 + outC * outY2;
    outY2 = outY1;
    outY1 = y;
    stereo[2 * i] = stereo[2 * i + 1] = y - q;
  }

  for (int k = 0; k < kSpeechCoefficients; ++k) s.currentFrame[k] = coefficient[k];
  for (int k = 0; k < kSpeechResonators; ++k) {
    s.resonators[k].y1 = y1[k];
    s.resonators[k].y2 = y2[k];
  }
  s.outputResonator.y1 = outY1;
  s.outputResonator.y2 = outY2;
  s.lastExcitation = lastExcitation;
  s.highPass1 = highPass1;
  s.highPass2 = highPass2;
  s.noiseSeed = seed;
  s.noiseState = noiseState;
}

}  // namespace orvo
