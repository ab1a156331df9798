// The overdrive shaper at one vector width (distortion_lanes.h).
#include "synth/units/distortion_lanes.h"

#include "synth/units/lanes.h"
#include "synth/units/numeric_lanes.h"

namespace orvo {
namespace ORVO_SIMD_TARGET {

int overdriveLanes(const float* in, float* out, int count, float gain, float bias, float scale) {
  int i = 0;
  for (; i + kLanes <= count; i += kLanes) storeLanes(out + i, fastAtanLanes(loadLanes(in + i) * gain + bias) * scale);
  return i;
}

}  // namespace ORVO_SIMD_TARGET
}  // namespace orvo
