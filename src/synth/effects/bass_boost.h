// Bass boost: 150 Hz low shelf biquad (gain A^2, A = 2^(p/128)), direct form I.
// Master cut: one-pole low cut y = x - lp(x), then one-pole high cut lp(y).
#pragma once

#include <cstdint>

#include "synth/units/numeric.h"
#include "synth/units/stereo_pair.h"

namespace orvo {

struct BassBoost {
  int32_t amount;
  float a1;
  float a2;
  float b0;
  float b1;
  float b2;
  float sin150Hz;  // the rate's, from init
  float cos150Hz;
  float history[8];  // x1 L, x1 R, x2 L, x2 R, y1 L, y1 R, y2 L, y2 R
};

// Every field: off, coefficients 0, the rate's shelf constants, history cleared.
void init(BassBoost& boost, const SampleRateConstants& rates);
// Clears the history; settings stay.
void reset(BassBoost& boost);
bool stateFinite(const BassBoost& boost);
void set(BassBoost& boost, float param);
void render(BassBoost& boost, float* stereo, int frames);

// Both sides a frame at a time, the history in locals; only while the boost
// is on (render passes the samples untouched otherwise).
struct BassBoostPass {
  StereoPair b0, b1, b2, a1, a2, x1, x2, y1, y2;
  explicit BassBoostPass(const BassBoost& boost)
      : b0(pairOf(boost.b0)),
        b1(pairOf(boost.b1)),
        b2(pairOf(boost.b2)),
        a1(pairOf(boost.a1)),
        a2(pairOf(boost.a2)),
        x1(loadPair(boost.history)),
        x2(loadPair(boost.history + 2)),
        y1(loadPair(boost.history + 4)),
        y2(loadPair(boost.history + 6)) {}
  void store(BassBoost& boost) const {
    storePair(boost.history, x1);
    storePair(boost.history + 2, x2);
    storePair(boost.history + 4, y1);
    storePair(boost.history + 6, y2);
  }
  StereoPair step(StereoPair in) {
    const StereoPair x = in + denormalOffset;
    const StereoPair y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
  }
};

inline bool boostOn(const BassBoost& boost) { return (boost.amount & 0xFF) != 0; }

struct MasterCut {
  float lowCutCoef;
  float lowCutStates[2];
  float highCutCoef;
  float highCutStates[2];
};

// Every field: coefficients 0 (the high cut holds the output at silence), states cleared.
void init(MasterCut& cut);
void reset(MasterCut& cut);
bool stateFinite(const MasterCut& cut);
void set(MasterCut& cut, float lowCutParam, float highCutParam);
void render(MasterCut& cut, float* stereo, int frames);

// The master cut a frame at a time, the states in locals.
struct MasterCutPass {
  StereoPair lc, hc, a, b;
  explicit MasterCutPass(const MasterCut& cut)
      : lc(pairOf(cut.lowCutCoef)),
        hc(pairOf(cut.highCutCoef)),
        a(loadPair(cut.lowCutStates)),
        b(loadPair(cut.highCutStates)) {}
  void store(MasterCut& cut) const {
    storePair(cut.lowCutStates, a);
    storePair(cut.highCutStates, b);
  }
  // A high-cut coefficient of exactly 1 passes everything: the stage is left
  // out (highCutOn below).
  StereoPair lowCutOnly(StereoPair x) {
    const StereoPair out = x - a;
    a = a + lc * (x - a);
    return out;
  }
  StereoPair step(StereoPair x) {
    const StereoPair out = lowCutOnly(x);
    b = b + hc * (out - b);
    return b;
  }
};

// Whether the high cut runs (its coefficient is not exactly 1).
inline bool highCutOn(const MasterCut& cut) { return floatToBits(cut.highCutCoef) != floatToBits(1.0f); }

}  // namespace orvo
