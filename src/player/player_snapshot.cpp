/*
 * Passes records between two threads by exchanging slot indexes, and fills a record from the
 * player. The writer captures into slot() and then calls publish(); the reader calls latest().
 * Indexes 0 to 2 leave the bit of kFresh free to mark an unread slot.
 */
#include "player/player_snapshot.h"

namespace orvo {

void SnapshotExchange::clear() {
  for (PlayerSnapshot& s : slots_) s = PlayerSnapshot{};
  back_ = 0;
  middle_.store(1, std::memory_order_relaxed);
  front_ = 2;
}

void SnapshotExchange::publish() {
  // Release hands the slot's contents over; acquire takes back a slot the
  // reader has finished with.
  back_ = middle_.exchange(back_ | kFresh, std::memory_order_acq_rel) & ~kFresh;
}

const PlayerSnapshot& SnapshotExchange::latest() {
  // Without this test a second call would swap the older slot back in.
  if ((middle_.load(std::memory_order_relaxed) & kFresh) != 0) {
    front_ = middle_.exchange(front_, std::memory_order_acq_rel) & ~kFresh;
  }
  return slots_[front_];
}

// Leaves sequence, renderNanos, renderedFrames and ended alone; slots are reused, so those keep
// old values unless the writer sets them.
void capture(PlayerSnapshot& s, TunePlayer& player) {
  SynthEngine* engine = player.engine();
  s.framesPlayed = player.framesPlayed;
  s.state = player.state;
  s.opened = player.opened;
  s.sampleRate = player.sampleRate;
  s.currentTime = player.currentTime;
  s.ticksPerBeat = player.module.ticksPerBeat;
  for (int i = 0; i < 3; ++i) s.timeSignature[i] = player.timeSignature[i];
  if (player.opened) {
    getMainMeter(engine, &s.mainMeter[0], &s.mainMeter[1]);
    for (int c = 0; c < kChannelCount; ++c) getChannelMeter(engine, c, &s.channelMeters[c][0], &s.channelMeters[c][1]);
    getVoiceCounts(engine, s.voiceCounts);
  } else {
    s.mainMeter[0] = s.mainMeter[1] = 0.0f;
    for (auto& m : s.channelMeters) m[0] = m[1] = 0.0f;
    for (int32_t& v : s.voiceCounts) v = 0;
  }
}

}  // namespace orvo
