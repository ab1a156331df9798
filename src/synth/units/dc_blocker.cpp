/*
 * Removes the constant part of a signal with a first-order recursion, on one channel or on
 * interleaved stereo. Each render loads the last input and output from the struct into locals,
 * runs dcBlockerStep over the block and writes them back, so consecutive blocks are treated as one
 * signal. init must come before the first render, since it supplies the pole that reset leaves
 * alone.
 */
#include "synth/units/dc_blocker.h"

#include "synth/units/constants.h"
#include "synth/units/numeric.h"
#include "synth/units/stereo_pair.h"

namespace orvo {

void init(DcBlocker& dc, const SampleRateConstants& rates) {
  dc.pole = rates.dcBlockerCoefficient;
  reset(dc);
}

void reset(DcBlocker& dc) {
  dc.lastInputLeft = 0.0f;
  dc.lastOutputLeft = 0.0f;
  dc.lastInputRight = 0.0f;
  dc.lastOutputRight = 0.0f;
}

bool stateFinite(const DcBlocker& dc) {
  const float s[4] = {dc.lastInputLeft, dc.lastOutputLeft, dc.lastInputRight, dc.lastOutputRight};
  return allFinite(s, 4);
}

// Runs on the left states alone; the right ones keep their values. Each input sample is read
// before its output is stored, so both pointers may name the same buffer.
void renderMono(DcBlocker& dc, const float* input, float* output, int count) {
  const float r = dc.pole;
  float x1 = dc.lastInputLeft;
  float y1 = dc.lastOutputLeft;
  for (int i = 0; i < count; ++i) output[i] = dcBlockerStep(input[i], r, x1, y1);
  dc.lastInputLeft = x1;
  dc.lastOutputLeft = y1;
}

void renderStereo(DcBlocker& dc, const float* input, float* output, int frames) {
  const StereoPair r = pairOf(dc.pole);
  StereoPair x1 = {dc.lastInputLeft, dc.lastInputRight};
  StereoPair y1 = {dc.lastOutputLeft, dc.lastOutputRight};
  for (int i = 0; i < frames; ++i) storePair(output + 2 * i, dcBlockerStep(loadPair(input + 2 * i), r, x1, y1));
  dc.lastInputLeft = x1[0];
  dc.lastOutputLeft = y1[0];
  dc.lastInputRight = x1[1];
  dc.lastOutputRight = y1[1];
}

void renderStereoSerial(DcBlocker& first, DcBlocker& second, float* stereo, int frames) {
  const StereoPair r1 = pairOf(first.pole);
  const StereoPair r2 = pairOf(second.pole);
  StereoPair x1 = {first.lastInputLeft, first.lastInputRight};
  StereoPair y1 = {first.lastOutputLeft, first.lastOutputRight};
  StereoPair x2 = {second.lastInputLeft, second.lastInputRight};
  StereoPair y2 = {second.lastOutputLeft, second.lastOutputRight};
  for (int i = 0; i < frames; ++i) {
    // The first blocker's output enters the second within the same frame, so no buffer is needed
    // between them.
    const StereoPair y = dcBlockerStep(loadPair(stereo + 2 * i), r1, x1, y1);
    storePair(stereo + 2 * i, dcBlockerStep(y, r2, x2, y2));
  }
  first.lastInputLeft = x1[0];
  first.lastOutputLeft = y1[0];
  first.lastInputRight = x1[1];
  first.lastOutputRight = y1[1];
  second.lastInputLeft = x2[0];
  second.lastOutputLeft = y2[0];
  second.lastInputRight = x2[1];
  second.lastOutputRight = y2[1];
}

}  // namespace orvo
