// "The tune has ended": the sequencer has sent its last event (or the player
// stopped), and then the output stayed below half a 16-bit step,
// |sample| < 1/32768, for one second of frames, or the tail reached its
// limit. One rule for everything that plays a tune to its end.
#pragma once

#include <cstdint>

#include "player/tune_player.h"

namespace orvo {

inline constexpr float kTuneEndQuietLevel = 1.0f / 32768.0f;
inline constexpr uint32_t kTuneEndQuietSeconds = 1;
inline constexpr uint32_t kTuneEndTailLimitSeconds = 600;  // the longest tail after the last event

struct TuneEnd {
  // Settings.
  uint64_t quietNeeded;  // frames
  uint64_t tailLimit;    // frames
  // Running state.
  bool sequenceOver;     // the last event has been sent
  uint64_t quietFrames;  // consecutive quiet frames since then
  uint64_t tailLeft;     // frames the tail may still take
  bool ended;
};

void init(TuneEnd& end, int32_t sampleRate);
void reset(TuneEnd& end);
// The frames of a block of `frames` that the tune may still take: all of
// them, or what is left of the tail limit. 0 once ended.
uint32_t framesAllowed(const TuneEnd& end, uint32_t frames);
// Looks at a block just rendered (interleaved stereo) and at the player's
// state after it. Returns the frames of the block that belong to the tune:
// all, or up to and including the frame that ends it.
uint32_t observe(TuneEnd& end, const float* block, uint32_t frames, PlayerState stateAfter);

}  // namespace orvo
