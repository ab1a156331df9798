// DC blocker: y[n] = x[n] - x[n-1] + R y[n-1], R = dcBlockerCoefficient.
#pragma once

namespace orvo {

struct DcBlocker {
  float lastInputLeft;
  float lastOutputLeft;
  float lastInputRight;
  float lastOutputRight;
};

void init(DcBlocker& dc);
void renderMono(DcBlocker& dc, const float* input, float* output, int count);
void renderStereo(DcBlocker& dc, const float* input, float* output, int frames);

}  // namespace orvo
