// Rendering a module the way `orvo render` does: from a start position, for
// a given length or to the end of the tune (player/tune_end.h), optionally
// stopping with a fade. Each chunk of interleaved
// stereo floats goes to a sink (the WAV writer, the plot's summary).
#pragma once

#include <cstdint>
#include <functional>

#include "player/tune_player.h"

namespace orvo::tool {

struct RenderLength {
  double seconds = -1.0;  // fixed length; negative: until quiet after the end
  double stopAt = -1.0;   // ms at which to stop with a fade; negative: never
  int32_t fade = 100;     // ms
};

// Called with each chunk; false stops the render (a failed write).
using ChunkSink = std::function<bool(const float* stereo, uint32_t frames)>;

struct RenderResult {
  uint64_t frames = 0;
  bool stoppedBySink = false;
};

// Plays `player` (already open and playing from its start position) into the
// sink. Shows progress on stderr when `progress` is set. `threads`: those of
// the player's task runner, if it has one; with fewer than the cores, each
// span renders while this thread runs the next span's control step on a
// core of its own.
RenderResult renderChunks(TunePlayer& player, int32_t rate, const RenderLength& length, bool progress,
                          const ChunkSink& sink, int threads = 0);

}  // namespace orvo::tool
