// Notes, programs and bar lines from the event stream.
#include "orvo/plot_events.h"

#include <algorithm>

namespace orvo::tool {

void EventRecorder::attach(TunePlayer& player) {
  ticksPerBeat_ = std::max<uint32_t>(1, player.module.ticksPerBeat);
  for (auto& channel : open_)
    for (int64_t& n : channel) n = -1;
  player.observer = observe;
  player.observerContext = this;
}

void EventRecorder::observe(void* context, const TunePlayer& player, const uint8_t* events) {
  auto& self = *static_cast<EventRecorder*>(context);
  const uint64_t frame = player.framesPlayed;
  self.instants_.push_back({player.currentTime, frame, player.timeSignature[0], player.timeSignature[1]});
  uint8_t status = 0;
  for (const uint8_t* b = events; *b != 0xFD;) {
    if (*b & 0x80) status = *b++;
    const int channel = status & 0x0F;
    switch (status & 0xF0) {
      case 0x90: {
        const int note = b[0] & 0x7F, velocity = b[1];
        b += 2;
        int64_t& open = self.open_[channel][note];
        if (open >= 0) self.notes_[size_t(open)].end = frame;
        open = -1;
        if (velocity > 0) {
          open = int64_t(self.notes_.size());
          self.notes_.push_back({channel, note, velocity, frame, frame});
        }
        break;
      }
      case 0xC0:
        self.programs_.push_back({channel, b[0], frame});
        b += 1;
        break;
      case 0xB0:
      case 0xE0:
        b += 2;
        break;
      default:  // nothing else is sent; stop rather than misread
        return;
    }
  }
}

void EventRecorder::finish(TunePlayer& player, uint64_t frames, TuneSummary& summary) {
  player.observer = nullptr;
  player.observerContext = nullptr;
  for (auto& channel : open_)
    for (int64_t& n : channel)
      if (n >= 0) notes_[size_t(n)].end = frames;
  summary.hasEvents = true;
  summary.notes = std::move(notes_);
  summary.programs = std::move(programs_);

  // Bar lines: walk the bars from tick 0 under the time signature of the
  // instant before each, and place each between the two instants around it
  // (the tempo is constant between instants). Past the last instant the
  // last tempo goes on.
  summary.bars.clear();
  if (instants_.size() < 2) return;
  const Instant& last = instants_.back();
  const Instant& before = instants_[instants_.size() - 2];
  const double lastSlope = last.tick > before.tick ? double(last.frame - before.frame) / (last.tick - before.tick) : 0.0;
  size_t i = 0;
  uint64_t bar = 0;  // tick of the bar line
  for (int guard = 0; guard < 100000; ++guard) {
    while (i + 1 < instants_.size() && instants_[i + 1].tick <= bar) ++i;
    const Instant& a = instants_[i];
    double frame;
    if (bar < instants_.front().tick) {
      frame = -1.0;  // before where the render started (--from)
    } else if (i + 1 < instants_.size()) {
      const Instant& b = instants_[i + 1];
      frame = double(a.frame) + double(b.frame - a.frame) * double(bar - a.tick) / double(b.tick - a.tick);
    } else {
      if (lastSlope <= 0.0) break;
      frame = double(last.frame) + lastSlope * double(bar - last.tick);
    }
    if (frame > double(frames)) break;
    summary.bars.push_back(frame < 0.0 ? UINT64_MAX : static_cast<uint64_t>(frame + 0.5));
    const int32_t numerator = a.numerator > 0 ? a.numerator : 4;
    const int32_t denominator = a.denominator > 0 ? a.denominator : 4;
    const uint64_t length = std::max<uint64_t>(1, uint64_t(ticksPerBeat_) * numerator * 4 / denominator);
    bar += length;
  }
}

}  // namespace orvo::tool
