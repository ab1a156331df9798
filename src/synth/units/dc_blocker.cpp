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

// The offset is added and taken out again, which flushes outputs too small to
// matter to exactly zero.
void renderMono(DcBlocker& dc, const float* input, float* output, int count) {
  const float r = sampleRateConstants.dcBlockerCoefficient;
  float x1 = dc.lastInputLeft;
  float y1 = dc.lastOutputLeft;
  for (int i = 0; i < count; ++i) {
    const float x = input[i];
    const float y = ((r * y1 - x1) + x + denormalOffset) - denormalOffset;
    output[i] = y;
    x1 = x;
    y1 = y;
  }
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
    const float outL = ((r * yl - xl) + inL + denormalOffset) - denormalOffset;
    const float outR = ((r * yr - xr) + inR + denormalOffset) - denormalOffset;
    output[2 * i] = outL;
    output[2 * i + 1] = outR;
    xl = inL;
    yl = outL;
    xr = inR;
    yr = outR;
  }
  dc.lastInputLeft = xl;
  dc.lastOutputLeft = yl;
  dc.lastInputRight = xr;
  dc.lastOutputRight = yr;
}

}  // namespace orvo
