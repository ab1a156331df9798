// The formant bank: seven two-pole resonators y = a x + b y1 + c y2 in
// parallel and in cascade, excited by channel 15's voices and two noise
// sources, their coefficients ramped over each block from the current frame
// to the target the sequencer (speech_sequencer.cpp) sets.
#include "synth/speech/speech_synth.h"

#include "synth/speech/speech_sequencer.h"

#include "synth/speech/phoneme_tables.h"
#include "synth/units/numeric.h"

namespace orvo {

namespace {

// Layout of a coefficient frame.
constexpr int kVoicingGain = kSpeechResonators * 3;
// Seven resonators take three coefficients each, slots 0 to 20, so the four gains occupy slots 21
// to 24, and a frame needs at least 25 floats.
constexpr int kAspirationGain = kVoicingGain + 1;
constexpr int kFricationGain = kVoicingGain + 2;
constexpr int kBypassGain = kVoicingGain + 3;

// Fixed resonators 4..6 and the nasal bandwidth.
constexpr float kNasalBandwidth = 100.0f;
// formantScale moves these frequencies along with the table's formants, while the bandwidths stay
// as given.
constexpr float kFixedFrequency[3] = {3200.0f, 4000.0f, 6000.0f};
constexpr float kFixedBandwidth[3] = {200.0f, 500.0f, 800.0f};
// The output resonator: a broad peak near the top of the band.
constexpr float kOutputFrequency = 12000.0f;
constexpr float kOutputBandwidth = 4000.0f;
constexpr float kOutputAmplitude = 2.0f;

constexpr float kHighPassCoefficient = 0.012f;  // not scaled with the rate: ~84 Hz at 44.1 kHz

// Amplitude level to gain: 70 is unity, every 6 steps double it.
float levelGain(float level) { return static_cast<float>(detExp2((level - 70.0f) / 6.0f)); }

// Two-pole resonator y = a x + b y1 + c y2 with gain `amplitude` at 0 Hz.
void resonatorCoefficients(const SpeechSynth& s, float frequency, float bandwidth, float amplitude, float* abc) {
  // Pole radius: a positive bandwidth keeps r below 1, so the feedback decays. The output
  // resonator at 44.1 kHz gets r = 0.752, c = -0.566, b = -0.208 and a = 2 * 1.774 = 3.548.
  const float r = static_cast<float>(detExp(bandwidth * s.minusPiOverRate));
  const float c = -(r * r);
  const float b = 2.0f * r * static_cast<float>(detCos(frequency * s.twoPiOverRate));
  // A constant input settles at y = a x / (1 - b - c), so this factor cancels the resonance's own
  // gain there.
  abc[0] = amplitude * (1.0f - b - c);
  abc[1] = b;
  abc[2] = c;
}

}  // namespace

const float* phonemeRow(const SpeechSynth& s, int row) { return s.phonemeTable[row]; }

// Must run before init with a non-zero rate, because init already computes the pause frame and the
// output resonator from these two terms.
void setSampleRate(SpeechSynth& s, uint32_t sampleRate) {
  const double pi = 4.0 * detAtan(1.0);
  s.twoPiOverRate = static_cast<float>(2.0 * pi / sampleRate);
  s.minusPiOverRate = static_cast<float>(-pi / sampleRate);
}

// w is the share of row b: 0 gives a, 1 gives b. Rows are blended before conversion, so amplitudes
// move in level, not in gain: halfway between 58 (gain 0.25) and 70 (gain 1) lies 64, gain 0.5.
void convertFrame(const SpeechSynth& s, const float* a, const float* b, float w,
                  float frame[kSpeechCoefficients]) {
  auto blend = [a, b, w](int col) { return a[col] + (b[col] - a[col]) * w; };
  const float scale = s.formantScale;
  // The slot order is part of the contract with renderFormants, which feeds resonators 0 and 1
  // from the voiced excitation and the others from its differenced form.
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

// Needs the decoded table and the rate terms. Filter memories are left alone, so a text change
// lets the resonators ring on.
void resetFrames(SpeechSynth& s) {
  for (int k = 0; k < kSpeechResonators; ++k) s.resonators[k].coefficients = s.currentFrame + 3 * k;
  s.outputResonator.coefficients = s.outputCoefficients;
  const float* pause = s.phonemeTable[kPauseRow];
  convertFrame(s, pause, pause, 0.0f, s.currentFrame);
  // Equal frames make the next ramp flat until the sequencer sets a new target.
  for (int k = 0; k < kSpeechCoefficients; ++k) s.targetFrame[k] = s.currentFrame[k];
}

void init(SpeechSynth& s) {
  // Every field; the rate's terms come from setSampleRate.
  decodePhonemeTable(s.phonemeTable);
  for (const char*& text : s.texts) text = nullptr;
  s.formantScale = 1.0f;
  s.speed = 3;
  s.noiseSeed = 0;
  s.frameCount = 0;
  s.stepsLeft = 0;
  s.entry = 0;
  s.multiplier = 0;
  s.stepFraction = 0.0f;
  s.holdForNoteOn = 0;
  s.holdForNoteOff = 0;
  // With the counters at zero, the first stepSequencer call after startText reads a row at once.
  resetRenderer(s);
  startText(s, nullptr);
  resonatorCoefficients(s, kOutputFrequency, kOutputBandwidth, kOutputAmplitude, s.outputCoefficients);
}

// Covers the recursive state, where one NaN or infinity would feed back into every later sample.
bool stateFinite(const SpeechSynth& s) {
  bool finite = isFinite(s.lastExcitation) && isFinite(s.noiseState) && isFinite(s.highPass1) &&
                isFinite(s.highPass2) && isFinite(s.outputResonator.y1) && isFinite(s.outputResonator.y2);
  for (const SpeechResonator& r : s.resonators) finite = finite && isFinite(r.y1) && isFinite(r.y2);
  return finite;
}

// Clears exactly the values stateFinite tests. The noise seed and the coefficient frames carry on.
void resetRenderer(SpeechSynth& s) {
  s.lastExcitation = 0.0f;
  s.noiseState = 0.0f;
  s.highPass1 = 0.0f;
  s.highPass2 = 0.0f;
  s.outputResonator.y1 = s.outputResonator.y2 = 0.0f;
  for (SpeechResonator& r : s.resonators) r.y1 = r.y2 = 0.0f;
}

void renderFormants(SpeechSynth& s, float* stereo, int frames) {
  // Also keeps the division by frames below from dividing by zero.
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
    // The top 23 bits become the mantissa of a float in [2, 4), shifted to [-1, 1). From seed 0
    // the first draw is about -0.577, returned as -0.144. The 0.75 feedback can sum to 4, which
    // the 0.25 undoes.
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
    // Stepping before use brings the last sample of the block to the target.
    for (int k = 0; k < kSpeechCoefficients; ++k) coefficient[k] += delta[k];
    // Only the left channel is read; both are overwritten below.
    const float in = stereo[2 * i];
    const float e = coefficient[kVoicingGain] * in + coefficient[kAspirationGain] * noise();
    float sum = resonate(0, e) + resonate(1, e);
    // Second noise draw of the sample, so aspiration and frication get different values from one
    // generator.
    const float l = coefficient[kFricationGain] * noise() + e - lastExcitation;
    lastExcitation = e;
    // Signs alternate: the sum ends as r6 - r5 + r4 - r3 + r2 - (r0 + r1).
    for (int k = 2; k < kSpeechResonators; ++k) sum = resonate(k, l) - sum;
    const float v = coefficient[kBypassGain] * l - sum - highPass1;
    // highPass1 tracks the slow part of the signal; a constant offset shrinks by 0.988 per sample.
    // The second stage repeats this on v.
    highPass1 += kHighPassCoefficient * v;
    const float q = v - highPass2;
    highPass2 += kHighPassCoefficient * q;
    const float y = outA * q + outB * outY1 + outC * outY2;
    outY2 = outY1;
    outY1 = y;
    // The resonator's gain is 2 at 0 Hz, so subtracting its input leaves low frequencies at unity.
    stereo[2 * i] = stereo[2 * i + 1] = y - q;
  }

  // Storing the reached values, not the target, lets the next delta absorb rounding left by the
  // ramp.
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
