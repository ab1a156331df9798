// Filter: two-times oversampled state-variable filter
//   low += f*band; high = x - d*band - low; band += f*high   (twice per sample)
// and a four-stage ladder s_k = pole*s_k + gain*(in_k + in_k') with cubic
// soft clip on stage 4 and resonance feedback, as low-pass or input - low-pass.
#pragma once

#include <cstdint>

#include "synth/units/constants.h"
#include "synth/units/numeric.h"
#include "synth/units/simd_target.h"

namespace orvo {

// The render dispatches on the mode through a table of eight operations.
enum class FilterMode : int32_t { Off, LowPass, BandPass, HighPass, Notch, Peak, LadderLowPass, LadderHighPass };

inline constexpr int kFilterModeCount = 8;

struct Filter {
  // settings
  int32_t mode;  // 0..7; larger (modulated) values are clamped by set
  float frequency;
  float damping;
  float ladderPole;
  float ladderGain;
  float ladderFeedback;
  float rateFactor;  // 44100 / sample rate, from init
  // running state
  float low;
  float band;
  float ladderInput;
  float stage1;
  float stage2;
  float stage3;
  float stage4;
  int32_t stride;  // 1 mono, 2 one side of interleaved stereo
};

ORVO_INLINE_BEGIN

// One sample of the state-variable filter, two passes on the same input; the
// offset entering with the input is taken out again in the first pass's low
// state. T is float, or a vector of floats that runs several filters at once
// with the same arithmetic in every lane.
//
// stateVariableRun returns the high-pass output and leaves the low and band
// outputs in the states; stateVariableStep picks the mode's output of them.
template <class T>
inline T stateVariableRun(T in, T f, T d, T& low, T& band) {
  const T x = in + denormalOffset;
  low = low + f * band - denormalOffset;
  T high = x - d * band - low;
  band = band + f * high;
  low = low + f * band;
  high = x - d * band - low;
  band = band + f * high;
  return high;
}

template <FilterMode M, class T>
inline T stateVariableStep(T in, T f, T d, T& low, T& band) {
  const T high = stateVariableRun(in, f, d, low, band);
  if constexpr (M == FilterMode::LowPass) {
    return low;
  } else if constexpr (M == FilterMode::BandPass) {
    return band;
  } else if constexpr (M == FilterMode::HighPass) {
    return high;
  } else if constexpr (M == FilterMode::Notch) {
    return high + low;
  } else {
    return high + band + low;
  }
}

// One sample of the ladder: four one-pole stages, each fed by the mean of its
// input now and one step ago, run twice; stage 4 soft-clips with s - s^3/6 and
// feeds back to the input.
template <bool HighPass, class T>
inline T ladderStep(T x, T pole, T gain, T feedback, T& prev, T& s1, T& s2, T& s3, T& s4) {
  for (int pass = 0; pass < 2; ++pass) {
    const T u = x + denormalOffset - feedback * s4;
    const T n1 = pole * s1 + gain * (u + prev);
    const T n2 = pole * s2 + gain * (n1 + s1);
    const T n3 = pole * s3 + gain * (n2 + s2);
    T n4 = pole * s4 + gain * (n3 + s3);
    n4 = n4 - n4 * n4 * n4 * 0.166666672f - denormalOffset;
    prev = x;
    s1 = n1;
    s2 = n2;
    s3 = n3;
    s4 = n4;
  }
  if constexpr (HighPass) {
    return x - s4;
  } else {
    return s4;
  }
}

ORVO_INLINE_END

// Every field: mode Off, coefficients 0, the rate's factor, states cleared.
void init(Filter& filter, const SampleRateConstants& rates);
// Clears the states and sets stride 1; mode and coefficients stay.
void reset(Filter& filter);
// Whether every running state is finite. Inline, without a branch: the
// guard asks it of every voice's filters every block.
ORVO_INLINE_BEGIN
inline bool stateFinite(const Filter& f) {
  const float s[7] = {f.low, f.band, f.ladderInput, f.stage1, f.stage2, f.stage3, f.stage4};
  return allFinite(s, 7);
}
ORVO_INLINE_END
// params: mode, cutoff, resonance (0..128). Derives the coefficients of the
// mode's family only; the other family's coefficients stay as they were. The
// cutoff coefficient is bounded by the largest the nominal rate can give, so
// that rates below it keep both families stable.
void set(Filter& filter, const float* params);
// count samples at stride spacing; input and output may be the same buffer.
void render(Filter& filter, const float* input, float* output, int count);

}  // namespace orvo
