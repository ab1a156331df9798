#include "synth/units/dc_blocker.h"

#include "synth/units/constants.h"
#include "synth/units/numeric.h"

namespace orvo {

void init(DcBlocker& dc) {
  dc.lastInputLeft = 0.0f;
  dc.lastOutputLeft = 0.0f;
  dc.lastInputRight = 0.0f;
  dc.lastOutputRight = 0.0f;
}

void renderMono(DcBlocker& dc, const float* input, float* output, int count) {
  const float r = sampleRateConstants.dcBlockerCoefficient;
  float x1 = dc.lastInputLeft;
  float y1 = dc.lastOutputLeft;
  for (int i = 0; i < count; ++i) output[i] = dcBlockerStep(input[i], r, x1, y1);
  dc.lastInputLeft = x1;
  dc.lastOutputLeft = y1;
}

void renderStereo(DcBlocker& dc, const float* input, float* output, int frames) {
  const float r = sampleRateConstants.dcBlockerCoefficient;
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

}  // namespace orvo
