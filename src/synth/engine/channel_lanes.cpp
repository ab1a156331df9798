// The sum of a channel's voices at one vector width (channel_lanes.h).
#include "synth/engine/channel_lanes.h"

#include "synth/units/lanes.h"
#include "synth/units/numeric.h"

namespace orvo {
namespace ORVO_SIMD_TARGET {

int addVoiceOutputsLanes(float* buf, const float* const* outputs, int count, int n) {
  // Four vectors at a time, the sums in registers across the outputs.
  constexpr int kGroup = 4 * kLanes;
  int j = 0;
  for (; j + kGroup <= n; j += kGroup) {
    Lanes a = loadLanes(buf + j), b = loadLanes(buf + j + kLanes), c = loadLanes(buf + j + 2 * kLanes),
          d = loadLanes(buf + j + 3 * kLanes);
    for (int k = 0; k < count; ++k) {
      const float* o = outputs[k] + j;
      a = a + loadLanes(o), b = b + loadLanes(o + kLanes), c = c + loadLanes(o + 2 * kLanes);
      d = d + loadLanes(o + 3 * kLanes);
    }
    storeLanes(buf + j, a), storeLanes(buf + j + kLanes, b), storeLanes(buf + j + 2 * kLanes, c);
    storeLanes(buf + j + 3 * kLanes, d);
  }
  return j;
}

bool allFiniteLanes(const float* p, int n) {
  // A sample is finite where its exponent bits are not all ones.
  MaskLanes bad = {};
  int i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    bad |= (reinterpret_cast<MaskLanes>(loadLanes(p + i)) & 0x7F800000) == 0x7F800000;
  }
  return !anyLanes(bad) && allFinite(p + i, n - i);
}

}  // namespace ORVO_SIMD_TARGET
}  // namespace orvo
