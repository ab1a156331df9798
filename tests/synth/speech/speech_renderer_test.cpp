// The formant renderer: coefficients of a row, silence of the pause, the
// block ramp, and what the render leaves alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "synth/speech/phoneme_tables.h"
#include "synth/speech/speech_synth.h"

namespace orvo {
namespace {

constexpr int kAa = 4;

std::unique_ptr<SpeechSynth> makeSpeech() {
  auto speech = std::make_unique<SpeechSynth>();
  setSampleRate(*speech, 44100);
  init(*speech);
  return speech;
}

// A loud 131 Hz saw on the left side, something else on the right.
std::vector<float> sawBlock(int frames, int& phase) {
  std::vector<float> stereo(2 * frames);
  for (int i = 0; i < frames; ++i, ++phase) {
    stereo[2 * i] = 1.0f - 2.0f * static_cast<float>(phase % 337) / 337.0f;
    stereo[2 * i + 1] = 0.5f;
  }
  return stereo;
}

float peak(const std::vector<float>& stereo) {
  float p = 0;
  for (float x : stereo) p = std::fmax(p, std::fabs(x));
  return p;
}

TEST(SpeechRenderer, CoefficientsOfARow) {
  auto speech = makeSpeech();
  float frame[kSpeechCoefficients];
  const float* aa = phonemeRow(*speech, kAa);
  convertFrame(*speech, aa, aa, 0.0f, frame);
  // Resonators as (frequency, bandwidth, level): nasal, F1..F3, the fixed 4..6.
  const double expected[kSpeechResonators][3] = {
      {270, 100, -16}, {790, 60, 64}, {880, 90, 63}, {2500, 150, 43},
      {3200, 200, 36}, {4000, 500, -1}, {6000, 800, -1}};
  for (int k = 0; k < kSpeechResonators; ++k) {
    const double r = std::exp(-M_PI * expected[k][1] / 44100.0);
    const double b = 2 * r * std::cos(2 * M_PI * expected[k][0] / 44100.0);
    const double c = -r * r;
    const double amp = std::exp2((expected[k][2] - 70) / 6);
    EXPECT_NEAR(frame[3 * k + 1], b, 2e-6) << k;
    EXPECT_NEAR(frame[3 * k + 2], c, 2e-6) << k;
    EXPECT_NEAR(frame[3 * k], amp * (1 - b - c), 1e-5 * amp) << k;
  }
  // Voicing 62, aspiration and frication 0, bypass -19.
  const double levels[4] = {62, 0, 0, -19};
  for (int g = 0; g < 4; ++g) EXPECT_NEAR(frame[21 + g], std::exp2((levels[g] - 70) / 6), 1e-6) << g;

  // Half-way between two rows the blended values are used.
  float half[kSpeechCoefficients];
  convertFrame(*speech, aa, phonemeRow(*speech, 17), 0.5f, half);
  const double r1 = std::exp(-M_PI * 60 / 44100.0);
  EXPECT_NEAR(half[4], 2 * r1 * std::cos(2 * M_PI * 520 / 44100.0), 2e-6);  // F1 (790 + 250) / 2

  // Controller 5 scales every resonator frequency, the fixed ones too; 64 is exactly 1.
  controller(*speech, 5, 64);
  EXPECT_EQ(speech->formantScale, 1.0f);
  controller(*speech, 5, 0);
  EXPECT_NEAR(speech->formantScale, std::sqrt(0.5), 1e-7);
  convertFrame(*speech, aa, aa, 0.0f, frame);
  const double r4 = std::exp(-M_PI * 200 / 44100.0);
  EXPECT_NEAR(frame[13], 2 * r4 * std::cos(2 * M_PI * 3200 * std::sqrt(0.5) / 44100.0), 2e-6);
  EXPECT_NEAR(frame[4], 2 * r1 * std::cos(2 * M_PI * 790 * std::sqrt(0.5) / 44100.0), 2e-6);
}

TEST(SpeechRenderer, PauseRowIsPracticallySilent) {
  auto speech = makeSpeech();
  int phase = 0;
  float loudest = 0;
  for (int block = 0; block < 40; ++block) {
    std::vector<float> buffer = sawBlock(128, phase);
    renderFormants(*speech, buffer.data(), 128);
    loudest = std::fmax(loudest, peak(buffer));
  }
  EXPECT_LT(loudest, 1e-3f);
}

TEST(SpeechRenderer, VowelIsHeardMonoFromTheLeftInputOnly) {
  auto speech = makeSpeech();
  const char* texts[kSpeechTexts] = {"10aa"};
  setTexts(*speech, texts);
  int phase = 0;
  float loudest = 0;
  for (int block = 0; block < 40; ++block) {
    stepSequencer(*speech);
    std::vector<float> buffer = sawBlock(128, phase);
    renderFormants(*speech, buffer.data(), 128);
    for (int i = 0; i < 128; ++i) ASSERT_EQ(buffer[2 * i], buffer[2 * i + 1]);
    loudest = std::fmax(loudest, peak(buffer));
  }
  EXPECT_GT(loudest, 0.01f);
  // The same vowel with a silent source: no aspiration or frication, so
  // nothing but the faint residue of the off sources.
  auto silent = makeSpeech();
  setTexts(*silent, texts);
  float quiet = 0;
  for (int block = 0; block < 40; ++block) {
    stepSequencer(*silent);
    std::vector<float> buffer(256, 0.0f);
    for (int i = 0; i < 128; ++i) buffer[2 * i + 1] = 1.0f;  // the right side is ignored
    renderFormants(*silent, buffer.data(), 128);
    quiet = std::fmax(quiet, peak(buffer));
  }
  EXPECT_LT(quiet, loudest * 1e-3f);
}

TEST(SpeechRenderer, RenderRampsToTheTargetAndZeroFramesTouchNothing) {
  auto speech = makeSpeech();
  const char* texts[kSpeechTexts] = {"aa"};
  setTexts(*speech, texts);
  stepSequencer(*speech);
  int phase = 0;
  std::vector<float> buffer = sawBlock(128, phase);
  const std::vector<float> untouched = buffer;
  const SpeechSynth before = *speech;

  renderFormants(*speech, buffer.data(), 0);
  EXPECT_EQ(buffer, untouched);
  EXPECT_EQ(std::memcmp(before.currentFrame, speech->currentFrame, sizeof before.currentFrame), 0);
  EXPECT_EQ(speech->noiseSeed, before.noiseSeed);
  EXPECT_EQ(speech->resonators[1].y1, before.resonators[1].y1);

  renderFormants(*speech, buffer.data(), 128);
  for (int k = 0; k < kSpeechCoefficients; ++k) {
    EXPECT_NEAR(speech->currentFrame[k], speech->targetFrame[k],
                1e-5f * std::fmax(1.0f, std::fabs(speech->targetFrame[k])))
        << k;
  }
  EXPECT_NE(speech->noiseSeed, before.noiseSeed);  // two draws per sample
  // 256 draws of the generator from the same start.
  uint32_t seed = before.noiseSeed;
  for (int i = 0; i < 256; ++i) seed = seed * 196314165u + 907633515u;
  EXPECT_EQ(speech->noiseSeed, seed);
}

}  // namespace
}  // namespace orvo
