// Collects what the plot's piano roll and bar axis need from a playing
// module: the sequencer's event buffers, seen through the player's observer,
// become notes (note-on to the note-off of the same key) and program changes
// by channel, each at the output frame it took effect; the ticks and frames
// of the instants give the bar lines under the module's time signatures.
#pragma once

#include <cstdint>
#include <vector>

#include "orvo/plot_summary.h"
#include "player/tune_player.h"

namespace orvo::tool {

class EventRecorder {
 public:
  // Hooks into `player`'s observer until `finish`.
  void attach(TunePlayer& player);
  // Ends the notes still held at `frames` and moves everything into the
  // summary.
  void finish(TunePlayer& player, uint64_t frames, TuneSummary& summary);

 private:
  struct Instant {
    uint32_t tick;
    uint64_t frame;
    int32_t numerator, denominator;
  };
  static void observe(void* context, const TunePlayer& player, const uint8_t* events);

  uint32_t ticksPerBeat_ = 1;
  std::vector<Instant> instants_;
  std::vector<RollNote> notes_;
  std::vector<RollProgram> programs_;
  int64_t open_[16][128];  // index into notes_ of the sounding note, or -1
};

}  // namespace orvo::tool
