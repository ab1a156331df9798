// A channel's sum of its voices' outputs, and the test that a buffer holds
// only finite samples, a vector of samples at a time, built with the library
// at the baseline width and once more per wide vector width
// (channel_lanes.cpp), chosen at run time. Each sample is summed in the same
// order at every width.
#pragma once

namespace orvo {

// buf[j] = ((buf[j] + outputs[0][j]) + outputs[1][j]) + ... over the whole
// groups of samples of n; returns how many samples that was. allFiniteLanes:
// whether p[0..n) holds no infinity and no NaN.
#define ORVO_CHANNEL_LANES(width) \
  namespace width {               \
  int addVoiceOutputsLanes(float* buf, const float* const* outputs, int count, int n); \
  bool allFiniteLanes(const float* p, int n);                                         \
  }
ORVO_CHANNEL_LANES(sse2)
ORVO_CHANNEL_LANES(avx2)
ORVO_CHANNEL_LANES(avx512)
#undef ORVO_CHANNEL_LANES

}  // namespace orvo
