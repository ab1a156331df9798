// What a display shows of a playing tune, handed from the output thread to
// one reader without a lock: a triple buffer. The writer fills its own slot
// and swaps it into the middle; the reader swaps the middle out when it holds
// something new. Neither side ever waits, and each slot belongs to exactly
// one side between two swaps, so a reader never sees a half-written record.
#pragma once

#include <atomic>
#include <cstdint>

#include "player/tune_player.h"

namespace orvo {

struct PlayerSnapshot {
  uint64_t sequence;      // 0: nothing published yet; counts publications
  uint64_t framesPlayed;  // the player's position in output frames since `play`
  PlayerState state;
  int32_t opened;
  int32_t sampleRate;
  // Beat position: the sequencer's clock in ticks at its last instant.
  uint32_t currentTime;
  uint32_t ticksPerBeat;
  int32_t timeSignature[3];
  float mainMeter[2];
  float channelMeters[kChannelCount][2];
  int32_t voiceCounts[kChannelCount + 1];
  // Time the output thread spent in the player's render, and the frames it
  // asked for, since the stream opened.
  uint64_t renderNanos;
  uint64_t renderedFrames;
  // The tune has ended: the last event was sent and the output stayed quiet
  // (see TuneEnd).
  bool ended;
};

class SnapshotExchange {
 public:
  SnapshotExchange() { clear(); }

  // Forget everything; neither side may run meanwhile.
  void clear();

  // Writer: fill the slot, then publish it. Only one thread writes.
  PlayerSnapshot& slot() { return slots_[back_]; }
  void publish();

  // Reader: the newest published record (the previous one again when nothing
  // new came). Only one thread reads.
  const PlayerSnapshot& latest();

 private:
  static constexpr uint32_t kFresh = 4;  // set in middle_ when it holds an unread record
  PlayerSnapshot slots_[3];
  std::atomic<uint32_t> middle_;
  uint32_t back_;
  uint32_t front_;
};

// Copies the player's position, meters and voice counts into the record.
// Runs on the output thread, after the player's render.
void capture(PlayerSnapshot& snapshot, TunePlayer& player);

}  // namespace orvo
