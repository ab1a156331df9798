/*
 * Filters a run of samples as a state-variable filter or a four-stage ladder. init stores the rate
 * factor that set needs, set turns cutoff and resonance into coefficients, and render picks the
 * mode's loop from a table. The filter loops work on local copies of the states and write them
 * back at the end, so the next block carries on where this one stopped.
 */
#include "synth/units/filter.h"

#include <algorithm>
#include <cstring>

#include "synth/units/constants.h"
#include "synth/units/numeric.h"

namespace orvo {

// frequencyCurve(1): the coefficient of the highest cutoff at 44,100 Hz.
constexpr float kMaxCutoffCoefficient = 1.0f;

void init(Filter& f, const SampleRateConstants& rates) {
  f.mode = 0;
  f.frequency = 0.0f;
  f.damping = 0.0f;
  f.ladderPole = 0.0f;
  f.ladderGain = 0.0f;
  f.ladderFeedback = 0.0f;
  f.rateFactor = rates.sampleRateFactor;
  reset(f);
}

void reset(Filter& f) {
  f.low = 0.0f;
  f.band = 0.0f;
  f.ladderInput = 0.0f;
  f.stage1 = 0.0f;
  f.stage2 = 0.0f;
  f.stage3 = 0.0f;
  f.stage4 = 0.0f;
  // A caller that wants stereo spacing has to set the stride again after a reset.
  f.stride = 1;
}

void set(Filter& f, const float* params) {
  // Modulation can push the mode past the table; keep it inside.
  f.mode = std::clamp(roundToInt(params[0]), 0, kFilterModeCount - 1);
  const float cutoff = params[1];
  const float resonance = params[2];
  // At 22,050 Hz the rate factor is 2, so a curve value of 0.7 would give 1.4 and is held at 1.
  const float fc = std::min(frequencyCurve(cutoff * paramScale) * f.rateFactor, kMaxCutoffCoefficient);
  if (static_cast<int8_t>(f.mode & 0xFF) < static_cast<int32_t>(FilterMode::LadderLowPass)) {
    f.damping = 1.0f - resonance * paramScale;
    f.frequency = fc;
  } else {
    const float fl = fc * 0.5f * 0.5f;
    const float t = 1.0f - fl;
    // The pole follows from pole + 2 gain = 1, which lets a constant pass each stage's linear part
    // unchanged. At fc = 1, fl is 0.25 and t is 0.75, giving gain 0.4, pole 0.2 and, at resonance
    // 128, feedback 9.1.
    f.ladderGain = fl + 0.8f * fl * t;
    f.ladderPole = 1.0f - 2.0f * f.ladderGain;
    f.ladderFeedback = 4.0f * (resonance * paramScale) * (1.0f + 0.5f * t * (5.6f * (t * t) + 1.0f - t));
  }
}

namespace {

using RenderFn = void (*)(Filter&, const float*, float*, int);

void renderOff(Filter&, const float* in, float* out, int count) {
  if (in != out) std::memmove(out, in, static_cast<size_t>(count) * sizeof(float));
}

template <FilterMode M>
void renderStateVariable(Filter& flt, const float* in, float* out, int count) {
  const float f = flt.frequency;
  const float d = flt.damping;
  const int stride = flt.stride;
  float low = flt.low;
  float band = flt.band;
  for (int i = 0; i < count; ++i) out[i * stride] = stateVariableStep<M>(in[i * stride], f, d, low, band);
  flt.low = low;
  flt.band = band;
}

template <bool HighPass>
void renderLadder(Filter& flt, const float* in, float* out, int count) {
  const float pole = flt.ladderPole;
  const float gain = flt.ladderGain;
  const float feedback = flt.ladderFeedback;
  const int stride = flt.stride;
  float prev = flt.ladderInput;
  float s1 = flt.stage1;
  float s2 = flt.stage2;
  float s3 = flt.stage3;
  float s4 = flt.stage4;
  for (int i = 0; i < count; ++i) {
    out[i * stride] = ladderStep<HighPass>(in[i * stride], pole, gain, feedback, prev, s1, s2, s3, s4);
  }
  flt.ladderInput = prev;
  flt.stage1 = s1;
  flt.stage2 = s2;
  flt.stage3 = s3;
  flt.stage4 = s4;
}

// The order must follow FilterMode, since the mode is the index.
constexpr RenderFn kRender[kFilterModeCount] = {
    renderOff,
    renderStateVariable<FilterMode::LowPass>,
    renderStateVariable<FilterMode::BandPass>,
    renderStateVariable<FilterMode::HighPass>,
    renderStateVariable<FilterMode::Notch>,
    renderStateVariable<FilterMode::Peak>,
    renderLadder<false>,
    renderLadder<true>,
};

}  // namespace

void render(Filter& f, const float* input, float* output, int count) {
  kRender[f.mode & (kFilterModeCount - 1)](f, input, output, count);
}

}  // namespace orvo
