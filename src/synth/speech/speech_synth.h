// Speech synthesizer: a text sequencer that steps phoneme rows once per block
// (speech_sequencer.h) and a parallel bank of seven two-pole resonators
// y = a x + b y1 + c y2 excited by channel 15's voices and two noise sources.
#pragma once

#include <cstdint>

#include "synth/units/constants.h"

namespace orvo {

struct SpeechResonator {
  const float* coefficients;  // (a, b, c) inside currentFrame or the shared output set
  float y1;
  float y2;
};

struct SpeechSynth {
  // renderer
  float currentFrame[kSpeechCoefficients];
  float targetFrame[kSpeechCoefficients];
  SpeechResonator resonators[kSpeechResonators];
  float lastExcitation;
  // text sequencer and shared settings
  const char* texts[kSpeechTexts];
  float formantScale;
  int32_t speed;
  uint32_t noiseSeed;
  float noiseState;
  int32_t frameCount;
  int32_t subIndex;
  int32_t stepsLeft;
  int32_t entry;
  int32_t multiplier;
  float stepFraction;
  const char* textStart;
  const char* textCursor;
  int32_t prevRow;
  int32_t curRow;
  int32_t holdForNoteOn;
  int32_t holdForNoteOff;
  float highPass1;
  float highPass2;
  SpeechResonator outputResonator;
  // this instance's tables: the rate's terms and the decoded phoneme rows
  float twoPiOverRate;
  float minusPiOverRate;
  float outputCoefficients[3];
  float phonemeTable[kPhonemeRows][kPhonemeColumns];
};

// Engine initialisation, in this order: setSampleRate, then init, which sets
// every other field: no texts, the pause frame, the empty text selected.
void setSampleRate(SpeechSynth& speech, uint32_t sampleRate);
void init(SpeechSynth& speech);
// Replaces the interleaved stereo buffer by the speech, excited by its left side.
void renderFormants(SpeechSynth& speech, float* stereo, int frames);
// The formant bank's running state: finite, and cleared (frames and the text stay).
bool stateFinite(const SpeechSynth& speech);
void resetRenderer(SpeechSynth& speech);

// The instance's decoded parameter table (built by init): kPhonemeColumns
// floats of the given row.
const float* phonemeRow(const SpeechSynth& speech, int row);
// Frame conversion: every parameter A + (B - A) w, then the 25 coefficients
// (resonators 0..6 as a, b, c; voicing, aspiration, frication, bypass gains).
void convertFrame(const SpeechSynth& speech, const float* rowA, const float* rowB, float w,
                  float frame[kSpeechCoefficients]);
// Points the resonators at their coefficients and sets both frames to the pause row.
void resetFrames(SpeechSynth& speech);

}  // namespace orvo

#include "synth/speech/speech_sequencer.h"
