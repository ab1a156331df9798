#include "synth/units/dc_blocker.h"

#include "synth/units/constants.h"
#include "synth/units/numeric.h"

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

void renderMono(DcBlocker& dc, const float* input, float* output, int count) {
  const float r = dc.pole;
  float x1 = dc.lastInputLeft;
  float y1 = dc.lastOutputLeft;
  for (int i = 0; i < count; ++i) output[i] = dcBlockerStep(input[i], r, x1, y1);
  dc.lastInputLeft = x1;
  dc.lastOutputLeft = y1;
}

void renderStereo(DcBlocker& dc, const float* input, float* output, int frames) {
  const float r = dc.pole;
  float xl = dc.lastInputLeft;
  float yl = dc.lastOutputLeft;
  float xr = dc.lastInputRight;
  float yr = dc.lastOutputRight;
  for (int i = 0; i < frames; ++i) {
    const float inL = input[2 * i];
    const float inR = input[2 * i + 1];
    output[2 * i] = dcBlockerStep(inL, r, xl, yl);
    output[2 * i + 1] = dcBlockerStep(inR, r, xr, yr);
  }
  dc.lastInputLeft = xl;
  dc.lastOutputLeft = yl;
  dc.lastInputRight = xr;
  dc.lastOutputRight = yr;
}

void renderStereoSerial(DcBlocker& first, DcBlocker& second, float* stereo, int frames) {
  const float r = first.pole;
  const float r2 = second.pole;
  float xl1 = first.lastInputLeft, yl1 = first.lastOutputLeft;
  float xr1 = first.lastInputRight, yr1 = first.lastOutputRight;
  float xl2 = second.lastInputLeft, yl2 = second.lastOutputLeft;
  float xr2 = second.lastInputRight, yr2 = second.lastOutputRight;
  for (int i = 0; i < frames; ++i) {
    const float l = dcBlockerStep(stereo[2 * i], r, xl1, yl1);
    const float rr = dcBlockerStep(stereo[2 * i + 1], r, xr1, yr1);
    stereo[2 * i] = dcBlockerStep(l, r2, xl2, yl2);
    stereo[2 * i + 1] = dcBlockerStep(rr, r2, xr2, yr2);
  }
  first.lastInputLeft = xl1;
  first.lastOutputLeft = yl1;
  first.lastInputRight = xr1;
  first.lastOutputRight = yr1;
  second.lastInputLeft = xl2;
  second.lastOutputLeft = yl2;
  second.lastInputRight = xr2;
  second.lastOutputRight = yr2;
}

}  // namespace orvo
