// Patch lookup and the modulation matrix: base values from the patch bytes,
// then each route in patch order adds source * (amount - 64) / 64 to its
// destination and clamps the sum to 0..128.
#pragma once

#include <cstdint>

#include "format/params.h"
#include "synth/engine/synth_engine.h"
#include "synth/units/numeric.h"

namespace orvo {

// The patch of the channel's current program (the offset table is trusted).
inline const uint8_t* channelPatch(const SynthEngine& e, int channel) {
  const uint8_t program = e.channelControls[channel].bytes[0];
  return patchAt(e.patchMap, program);
}

inline int patchPolyphony(const uint8_t* patch) { return patch[kPatchPolyphonyByte]; }

// Fills target[0..count) with patch bytes first..first+count-1 and applies the
// routes whose destination lies in that range, with the sources of `voice`
// and the controllers of `channel`.
void modulate(const SynthEngine& e, const uint8_t* patch, int voice, int channel, int first, int count,
              float* target);

// Adds value to a parameter and keeps it in 0..128 (negative zero becomes 0).
inline float clampParam(float sum) {
  const uint32_t bits = floatToBits(sum);
  if (bits & 0x80000000u) return 0.0f;
  if (bits > 0x43000000u) return 128.0f;  // also +inf and NaN
  return sum;
}

}  // namespace orvo
