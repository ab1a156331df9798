// DC blocker: y[n] = x[n] - x[n-1] + R y[n-1], R = dcBlockerCoefficient.
#pragma once

#include "synth/units/constants.h"
#include "synth/units/numeric.h"
#include "synth/units/stereo_pair.h"
#include "synth/units/simd_target.h"

namespace orvo {

struct DcBlocker {
  float pole;  // R, the rate's dcBlockerCoefficient, from init
  // running state
  float lastInputLeft;
  float lastOutputLeft;
  float lastInputRight;
  float lastOutputRight;
};

ORVO_INLINE_BEGIN

// One sample. The offset is added and taken out again, which flushes outputs
// too small to matter to exactly zero. T is float or a vector of floats.
template <class T>
inline T dcBlockerStep(T x, T r, T& lastInput, T& lastOutput) {
  const T y = ((r * lastOutput - lastInput) + x + denormalOffset) - denormalOffset;
  lastInput = x;
  lastOutput = y;
  return y;
}

ORVO_INLINE_END

// Both sides a frame at a time as a stereo pair, the states in locals: for a
// chain that runs the blocker in the loop of the units around it.
struct DcBlockerPass {
  StereoPair r, x1, y1;
  explicit DcBlockerPass(const DcBlocker& dc)
      : r(pairOf(dc.pole)), x1{dc.lastInputLeft, dc.lastInputRight}, y1{dc.lastOutputLeft, dc.lastOutputRight} {}
  StereoPair step(StereoPair x) { return dcBlockerStep(x, r, x1, y1); }
  void store(DcBlocker& dc) const {
    dc.lastInputLeft = x1[0], dc.lastInputRight = x1[1];
    dc.lastOutputLeft = y1[0], dc.lastOutputRight = y1[1];
  }
};

// The rate's pole, states cleared.
void init(DcBlocker& dc, const SampleRateConstants& rates);
// Clears the states; the pole stays.
void reset(DcBlocker& dc);
bool stateFinite(const DcBlocker& dc);
void renderMono(DcBlocker& dc, const float* input, float* output, int count);
void renderStereo(DcBlocker& dc, const float* input, float* output, int frames);
// first, then second, in place: the samples of two renderStereo calls, with
// the four recursions running side by side.
void renderStereoSerial(DcBlocker& first, DcBlocker& second, float* stereo, int frames);

}  // namespace orvo
