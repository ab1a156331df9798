// Filter: two-times oversampled state-variable filter
//   low += f*band; high = x - d*band - low; band += f*high   (twice per sample)
// and a four-stage ladder s_k = pole*s_k + gain*(in_k + in_k') with cubic
// soft clip on stage 4 and resonance feedback, as low-pass or input - low-pass.
#pragma once

#include <cstdint>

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

// Clears the states and sets stride 1; mode and coefficients stay.
void init(Filter& filter);
// params: mode, cutoff, resonance (0..128). Derives the coefficients of the
// mode's family only; the other family's coefficients stay as they were.
void set(Filter& filter, const float* params);
// count samples at stride spacing; input and output may be the same buffer.
void render(Filter& filter, const float* input, float* output, int count);

}  // namespace orvo
