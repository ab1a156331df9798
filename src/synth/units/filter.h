// Filter: two-times oversampled state-variable filter
//   low += f*band; high = x - d*band - low; band += f*high   (twice per sample)
// and a four-stage ladder s_k = pole*s_k + gain*(in_k + in_k') with cubic
// soft clip on stage 4 and resonance feedback, as low-pass or input - low-pass.
#pragma once

#include <cstdint>

namespace orvo {

enum class FilterMode : int32_t { Off, LowPass, BandPass, HighPass, Notch, Peak, LadderLowPass, LadderHighPass };

struct Filter {
  // settings
  int32_t mode;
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

void init(Filter& filter);
// params: mode, cutoff, resonance
void set(Filter& filter, const float* params);
void render(Filter& filter, const float* input, float* output, int count);

}  // namespace orvo
