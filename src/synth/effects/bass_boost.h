// Bass boost: 150 Hz low shelf biquad (gain A^2, A = 2^(p/128)), direct form I.
// Master cut: one-pole low cut y = x - lp(x), then one-pole high cut lp(y).
#pragma once

#include <cstdint>

namespace orvo {

struct BassBoost {
  int32_t amount;
  float a1;
  float a2;
  float b0;
  float b1;
  float b2;
  float history[8];  // x1 L, x1 R, x2 L, x2 R, y1 L, y1 R, y2 L, y2 R
};

void init(BassBoost& boost);
void set(BassBoost& boost, float param);
void render(BassBoost& boost, float* stereo, int frames);

struct MasterCut {
  float lowCutCoef;
  float lowCutStates[2];
  float highCutCoef;
  float highCutStates[2];
};

void set(MasterCut& cut, float lowCutParam, float highCutParam);
void render(MasterCut& cut, float* stereo, int frames);

}  // namespace orvo
