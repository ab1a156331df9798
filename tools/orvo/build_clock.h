// The time of a MIDI file: its tracks merged into one list of events in
// time order, and its tempo map, which gives each tick its exact time and
// the frame nearest to it at the player's rate:
//   time(tick) = sum over tempo segments of tempo * ticks / ticksPerBeat (us)
//   frame(tick) = round(time(tick) * 44,100 / 10^6)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "orvo/smf.h"
#include "synth/units/constants.h"

namespace orvo::tool {

inline constexpr uint32_t kDefaultTempo = 500000;  // the player's tempo before any global event
// One tick per frame at 44,100 Hz: 22,050 ticks in a beat of 500,000 us.
inline constexpr uint32_t kFrameTicksPerBeat = 22050;
inline constexpr uint64_t kRateHundredths = kNominalSampleRate / 100;  // the player's floor(rate / 100)
static_assert(uint64_t{kRateHundredths} * kDefaultTempo == uint64_t{kFrameTicksPerBeat} * 10000,
              "a tick of the frame base is one frame");

// An event of the merged list.
struct Placed {
  const SmfEvent* event;
  uint32_t track;
  uint64_t fileTick;  // in the MIDI file's division
  uint64_t tick;      // in module ticks
};

// "12.34 s"
std::string secondsText(double seconds);

class FileClock {
 public:
  FileClock(uint64_t ticksPerBeat, uint32_t tempo);

  // Tempo changes in time order; of several at one tick the last holds.
  void setTempo(uint64_t tick, uint32_t tempo);

  // Microseconds times ticks per beat from the start to `tick`.
  unsigned __int128 microTicks(uint64_t tick) const;
  uint64_t frame(uint64_t tick) const;
  double seconds(uint64_t tick) const;

  // Whether the player, given the file's ticks and tempo events as they
  // are, reaches every tick that holds an event (and the end) on its exact
  // frame: the time arithmetic of the sequencer, accumulator included.
  bool playsExactly(const std::vector<Placed>& events, uint64_t end) const;

 private:
  struct Segment {
    uint64_t tick;
    uint32_t tempo;
    unsigned __int128 microTicks;
  };
  const Segment& segmentAt(uint64_t tick) const;
  uint64_t ticksPerBeat_;
  std::vector<Segment> segments_;
};

}  // namespace orvo::tool
