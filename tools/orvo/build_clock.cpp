/*
 * Keeps the tempo map as segments, each holding the exact time at its start, so the time of a tick
 * needs only one lookup and one multiplication. Times stay whole numbers in microseconds times
 * ticks per beat, and are divided only when a frame or seconds are asked for. setTempo calls must
 * come in time order, because the lookup is a binary search.
 */
#include "orvo/build_clock.h"

#include <algorithm>
#include <cstdio>

#include "format/layout.h"

namespace orvo::tool {

std::string secondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", seconds);
  return std::string(text) + " s";
}

FileClock::FileClock(uint64_t ticksPerBeat, uint32_t tempo) : ticksPerBeat_(ticksPerBeat) {
  segments_.push_back({0, tempo, 0});
}

void FileClock::setTempo(uint64_t tick, uint32_t tempo) {
  Segment& last = segments_.back();
  // The time stored at the segment's start depends only on earlier tempos, so replacing the tempo
  // is enough. This is also how a tempo at tick 0 replaces the constructor's.
  if (last.tick == tick) {
    last.tempo = tempo;
    return;
  }
  segments_.push_back({tick, tempo, microTicks(tick)});
}

unsigned __int128 FileClock::microTicks(uint64_t tick) const {
  const Segment& s = segmentAt(tick);
  return s.microTicks + static_cast<unsigned __int128>(s.tempo) * (tick - s.tick);
}

// Adding half the divisor rounds to the nearest frame. At 480 ticks per beat and 500,000 us, tick
// 1 lies at 45.94 frames and gives 46.
uint64_t FileClock::frame(uint64_t tick) const {
  const unsigned __int128 divisor = static_cast<unsigned __int128>(ticksPerBeat_) * 10000;
  return static_cast<uint64_t>((microTicks(tick) * kRateHundredths * 2 + divisor) / (divisor * 2));
}

double FileClock::seconds(uint64_t tick) const {
  return static_cast<double>(microTicks(tick)) / (ticksPerBeat_ * 1e6);
}

bool FileClock::playsExactly(const std::vector<Placed>& events, uint64_t end) const {
  const uint64_t divisor = ticksPerBeat_ * 10000;
  if (divisor > 0xFFFFFFFFu) return false;
  size_t segment = 0;
  uint32_t scaled = static_cast<uint32_t>(kRateHundredths * segments_[0].tempo);
  uint64_t frames = 0, previous = 0;
  uint32_t accumulator = 0;
  auto reach = [&](uint64_t tick) {
    if (tick >= kNoEvent) return false;
    const uint64_t product = (tick - previous) * scaled;
    frames += product / divisor;
    const uint32_t before = accumulator;
    accumulator += static_cast<uint32_t>(product % divisor);
    if (accumulator < before) ++frames;
    previous = tick;
    // Compared before the tempo is switched, since the ticks up to here ran at the old one. New
    // tempos are picked up only at ticks reached, so `events` must include the tempo events, in
    // time order.
    if (frames != frame(tick)) return false;
    while (segment + 1 < segments_.size() && segments_[segment + 1].tick <= tick) {
      ++segment;
      scaled = static_cast<uint32_t>(kRateHundredths * segments_[segment].tempo);
    }
    return true;
  };
  for (const Placed& p : events)
    if (p.fileTick != previous && !reach(p.fileTick)) return false;
  return reach(std::max(end, previous));
}

// The first segment starts at tick 0, so the search never returns the beginning and stepping back
// one is valid. A tick on a boundary belongs to the segment starting there.
const FileClock::Segment& FileClock::segmentAt(uint64_t tick) const {
  auto it = std::upper_bound(segments_.begin(), segments_.end(), tick,
                             [](uint64_t t, const Segment& s) { return t < s.tick; });
  return *(it - 1);
}

}  // namespace orvo::tool
