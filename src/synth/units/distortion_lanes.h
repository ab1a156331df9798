// The strip distortion's overdrive shaper a vector of samples at a time,
// built with the library at the baseline width and once more per wide vector
// width (distortion_lanes.cpp), chosen at run time. Every lane is fastAtan's
// bits (numeric_lanes.h), so every width gives the same samples.
#pragma once

namespace orvo {

// out[i] = fastAtan(in[i] gain + bias) scale for the whole vectors of
// `count`; returns how many samples that was.
#define ORVO_DISTORTION_LANES(width) \
  namespace width {                  \
  int overdriveLanes(const float* in, float* out, int count, float gain, float bias, float scale); \
  }
ORVO_DISTORTION_LANES(sse2)
ORVO_DISTORTION_LANES(avx2)
ORVO_DISTORTION_LANES(avx512)
#undef ORVO_DISTORTION_LANES

}  // namespace orvo
