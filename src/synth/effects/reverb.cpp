#include "synth/effects/reverb.h"

#include <cfenv>
#include <cstring>

#include "synth/units/numeric.h"

namespace orvo {

namespace {

constexpr int kCombs = 4;
constexpr int kLinesPerSide = 6;
constexpr float kBaseGains[6] = {0.96638459f, 0.95818639f, 0.95378393f, 0.95093316f, 0.99426007f, 0.99804473f};

// Start of each line inside the shared storage.
constexpr auto kLineStarts = [] {
  struct Starts {
    int at[12];
  } s{};
  int total = 0;
  for (int i = 0; i < 12; ++i) {
    s.at[i] = total;
    total += kReverbLineLengths[i];
  }
  return s;
}();

// One output side, with its lines, positions and states held in locals.
struct Side {
  float* line[kLinesPerSide];
  int32_t length[kLinesPerSide];
  int32_t pos[kLinesPerSide];
  float comb[kCombs];
  float lowCutState;

  void load(Reverb& r, int side) {
    for (int k = 0; k < kLinesPerSide; ++k) {
      const int index = side * kLinesPerSide + k;
      line[k] = r.lines + kLineStarts.at[index];
      length[k] = kReverbLineLengths[index];
      pos[k] = r.positions[index];
    }
    for (int k = 0; k < kCombs; ++k) comb[k] = r.combStates[side * kCombs + k];
    lowCutState = r.lowCutStates[side];
  }

  void store(Reverb& r, int side) const {
    for (int k = 0; k < kLinesPerSide; ++k) r.positions[side * kLinesPerSide + k] = pos[k];
    for (int k = 0; k < kCombs; ++k) r.combStates[side * kCombs + k] = comb[k];
    r.lowCutStates[side] = lowCutState;
  }

  inline void advance(int k) {
    if (++pos[k] == length[k]) pos[k] = 0;
  }

  // The damping low-pass sits inside each comb's loop: its state is both the
  // comb's output and what goes back into the line. Odd combs take the
  // input inverted.
  inline float step(float x, const float* g, float damping, float lowCut) {
    float c = 0.0f;
    for (int k = 0; k < kCombs; ++k) {
      const float d = line[k][pos[k]];
      const float v = ((k & 1) ? -x : x) + g[k] * d;
      comb[k] = comb[k] + damping * (v - comb[k]);
      line[k][pos[k]] = comb[k];
      advance(k);
      c = k == 0 ? comb[0] : c + comb[k];
    }
    float y = c;
    for (int k = kCombs; k < kLinesPerSide; ++k) {
      const float d = line[k][pos[k]];
      const float v = y + g[k] * d;
      line[k][pos[k]] = v;
      y = d - g[k] * v;
      advance(k);
    }
    lowCutState = lowCutState + lowCut * (y - lowCutState);
    return y - lowCutState;
  }
};

}  // namespace

void init(Reverb& r) { std::memset(&r, 0, sizeof r); }

void reset(Reverb& r) {
  std::memset(r.positions, 0, sizeof r.positions);
  std::memset(r.combStates, 0, sizeof r.combStates);
  std::memset(r.lowCutStates, 0, sizeof r.lowCutStates);
  std::memset(r.lines, 0, sizeof r.lines);
}

void set(Reverb& r, const float* params) {
  const float srf = sampleRateConstants.sampleRateFactor;
  const float t = 64.0f / (params[0] + 1.0f);
  const float exponent = t * t * srf;
  for (int k = 0; k < 6; ++k) r.gains[k] = power(kBaseGains[k], exponent);
  r.damping = params[1] / 128.0f * srf;
  const float cut = params[2] / 128.0f;
  r.lowCut = cut * cut * cut * cut * srf;
  r.inputGain = params[3] / 128.0f;
}

void render(Reverb& r, const float* bus, float* mix, int frames) {
  // The flags are cleared here so that the test after the block sees only
  // this block's arithmetic.
  std::feclearexcept(FE_ALL_EXCEPT);
  const float inputGain = r.inputGain, damping = r.damping, lowCut = r.lowCut;
  float gains[6];
  std::memcpy(gains, r.gains, sizeof gains);
  Side left, right;
  left.load(r, 0);
  right.load(r, 1);
  for (int i = 0; i < frames; ++i) {
    const float x = bus[i] * inputGain + denormalOffset;
    mix[2 * i] += left.step(x, gains, damping, lowCut);
    mix[2 * i + 1] += right.step(x, gains, damping, lowCut);
  }
  left.store(r, 0);
  right.store(r, 1);
  // A tail decaying through values too small for single precision is cut
  // off; the next block starts from silence.
  if (std::fetestexcept(FE_UNDERFLOW)) reset(r);
}

}  // namespace orvo
