/*
 * Walks the global events and each engine channel's programs, bends, controllers and notes, and
 * inserts records where two neighbours lie more than kMaxDelta apart. bridge() does the walk and
 * asks the list's own filler for each record; a filler that returns false ends bridgeLongGaps()
 * with an error naming the list. The lists must be in time order, as the differences are unsigned.
 */
#include "orvo/build_gaps.h"

#include <algorithm>
#include <array>

#include "format/layout.h"
#include "orvo/build_clock.h"

namespace orvo::tool {
namespace {

// The list with a record made by `filler` wherever a gap is too long;
// false where the filler has none.
template <class Record, class Filler>
bool bridge(std::vector<Record>& list, Filler filler) {
  bool needed = false;
  // The first record is measured from tick 0, so a late start counts as a gap too.
  for (size_t i = 0; i < list.size() && !needed; ++i)
    needed = list[i].time - (i ? list[i - 1].time : 0) > kMaxDelta;
  if (!needed) return true;
  std::vector<Record> out;
  out.reserve(list.size() + 16);
  uint32_t last = 0;
  for (const Record& r : list) {
    // A gap of 2.5 times kMaxDelta gets two fillers, one and two kMaxDelta after the last record,
    // leaving half a kMaxDelta.
    while (r.time - last > kMaxDelta) {
      Record fill;
      if (!filler(out, last + kMaxDelta, fill)) return false;
      out.push_back(fill);
      last = fill.time;
    }
    out.push_back(r);
    last = r.time;
  }
  // The list is replaced only once every gap is filled; on failure it stays as it was.
  list = std::move(out);
  return true;
}

}  // namespace

bool bridgeLongGaps(Tune& tune, const std::string& midiName, std::string& error) {
  auto repeat = [](const auto& out, uint32_t time, auto& fill) {
    if (out.empty()) return false;  // the first record's value is not yet in force
    fill = out.back();
    fill.time = time;
    return true;
  };
  auto fail = [&](const std::string& list, int channel) {
    error = midiName + ": " + list + " of engine channel " + std::to_string(channel) +
            " have a gap of 2^24 ticks or more between two records, which a module cannot store";
    return false;
  };
  if (!bridge(tune.globalEvents, [&](const auto& out, uint32_t time, TuneGlobalEvent& fill) {
        // Before the first global event there is nothing to repeat, so the default tempo is
        // written out.
        if (out.empty()) {
          fill = TuneGlobalEvent{};
          fill.tempo = kDefaultTempo;
          fill.time = time;
          return true;
        }
        return repeat(out, time, fill);
      }))
    {
    error = midiName + ": the global events have a gap of 2^24 ticks or more";
    return false;
  };
  for (int c = 0; c < kChannelCount; ++c) {
    TuneChannel& ch = tune.channels[c];
    const bool speech = c == kChannelCount - 1;
    if (!bridge(ch.programs, [](const auto&, uint32_t, TuneRecord&) { return false; }))
      return fail("the program changes", c);
    if (!bridge(ch.bends, repeat)) return fail("the pitch bends", c);
    for (int k = 0; k < 7; ++k)
      if (!bridge(ch.controllers[k], [&](const auto& out, uint32_t time, TuneRecord& fill) {
            return !(speech && k == 3) && repeat(out, time, fill);
          }))
        return fail("controller " + std::to_string(k + 1), c);
    std::array<int, 128> held{};
    // `seen` carries over between calls, so each record written is counted into `held` once,
    // however many gaps there are.
    size_t seen = 0;
    if (!bridge(ch.notes, [&](const std::vector<TuneRecord>& out, uint32_t time, TuneRecord& fill) {
          if (speech) return false;
          for (; seen < out.size(); ++seen) {
            int& h = held[out[seen].value[0] & 127];
            h = out[seen].value[1] ? h + 1 : std::max(0, h - 1);
          }
          // The lowest key not sounding gets the note-off; with all 128 held there is none, and
          // the gap is an error.
          for (int n = 0; n < 128; ++n)
            if (!held[n]) {
              fill = TuneRecord{};
              fill.time = time;
              fill.value[0] = static_cast<uint8_t>(n);
              return true;
            }
          return false;
        }))
      return fail("the notes", c);
  }
  return true;
}

}  // namespace orvo::tool
