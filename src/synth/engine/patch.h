// Patch lookup and the modulation matrix: base values from the patch bytes,
// then each route in patch order adds source * (amount - 64) / 64 to its
// destination and clamps the sum to 0..128.
#pragma once

#include <cstdint>

#include "synth/engine/synth_engine.h"
#include "synth/units/numeric.h"

namespace orvo {

// Modulation sources a route may read; values above Key act as Key.
enum class ModSource : int32_t {
  Velocity = 0,
  // 1..7: controllers 1..7 of the channel
  Envelope1 = 8,
  Envelope2 = 9,
  Lfo1 = 10,
  Lfo2 = 11,
  Key = 12,  // (note - 48) * 2
};

inline constexpr int kFirstChannelDestination = kVoiceParamCount;                        // 59
inline constexpr int kEndChannelDestination = kVoiceParamCount + kChannelParamCount;     // 88

inline uint32_t readLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The patch of the channel's current program (the offset table is trusted).
inline const uint8_t* channelPatch(const SynthEngine& e, int channel) {
  const uint8_t program = e.channelControls[channel].bytes[0];
  return e.patchMap + readLe32(e.patchMap + 4u * program);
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
