// A small tune module builder for the golden renders: one patch per program,
// a program change per used channel at tick 0, and a list of notes; the
// builder writes the byte planes, delta times and running-value steps.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "format/params.h"

namespace orvo::golden {

struct Patch {
  std::array<uint8_t, 90> bytes{};
  std::vector<std::array<uint8_t, 3>> routes;  // source, amount, destination
  uint8_t& operator[](int i) { return bytes[i]; }
};

struct Note {
  uint32_t tick;
  uint8_t channel, note, velocity;  // velocity 0 = note off
};

struct Tune {
  uint32_t ticksPerBeat = 128;
  uint32_t tempo = 500000;  // one beat = 22050 frames at 44,100 Hz
  std::array<uint8_t, 23> globals{};
  std::vector<Patch> patches;
  std::array<uint8_t, 16> program{};  // program of each channel, set at tick 0
  std::vector<Note> notes;
};

namespace detail {

inline void u32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// times absolute; values played (delta-coded here); k = values per record.
inline void list(std::vector<uint8_t>& out, const std::vector<uint32_t>& times,
                 const std::vector<std::array<uint8_t, 2>>& values, int k) {
  const size_t n = times.size();
  u32(out, static_cast<uint32_t>(n));
  std::vector<std::vector<uint8_t>> planes(3 + k, std::vector<uint8_t>(n));
  uint32_t last = 0;
  uint8_t running[2] = {0, 0};
  for (size_t i = 0; i < n; ++i) {
    const uint32_t delta = times[i] - last;
    last = times[i];
    for (int b = 0; b < 3; ++b) planes[b][i] = static_cast<uint8_t>(delta >> (8 * b));
    for (int v = 0; v < k; ++v) {
      planes[3 + v][i] = static_cast<uint8_t>(values[i][v] - running[v]);
      running[v] = values[i][v];
    }
  }
  for (const auto& p : planes) out.insert(out.end(), p.begin(), p.end());
}

}  // namespace detail

inline std::vector<uint8_t> build(const Tune& tune) {
  std::vector<uint8_t> out;
  detail::u32(out, tune.ticksPerBeat);
  uint32_t end = 0;
  for (const Note& n : tune.notes) end = std::max(end, n.tick);
  detail::u32(out, end);
  detail::u32(out, 1);  // one global event: the tempo at tick 0
  for (int b = 0; b < 3; ++b) out.push_back(0);
  detail::u32(out, tune.tempo);
  out.insert(out.end(), {4, 4, 8});
  for (int ch = 0; ch < 16; ++ch) {
    std::vector<Note> notes;
    for (const Note& n : tune.notes) {
      if (n.channel == ch) notes.push_back(n);
    }
    std::stable_sort(notes.begin(), notes.end(), [](const Note& a, const Note& b) { return a.tick < b.tick; });
    if (notes.empty()) {
      detail::u32(out, 0);
      continue;
    }
    std::vector<uint32_t> times;
    std::vector<std::array<uint8_t, 2>> values;
    for (const Note& n : notes) {
      times.push_back(n.tick);
      values.push_back({n.note, n.velocity});
    }
    detail::list(out, times, values, 2);
    detail::list(out, {0}, {{tune.program[ch], 0}}, 1);  // program at tick 0
    detail::list(out, {}, {}, 2);                        // no pitch bends
    for (int c = 0; c < 7; ++c) detail::list(out, {}, {}, 1);
  }
  detail::u32(out, static_cast<uint32_t>(tune.globals.size()));
  out.insert(out.end(), tune.globals.begin(), tune.globals.end());
  std::vector<uint8_t> map(4 * tune.patches.size());
  for (size_t p = 0; p < tune.patches.size(); ++p) {
    const uint32_t at = static_cast<uint32_t>(map.size());
    for (int b = 0; b < 4; ++b) map[4 * p + b] = static_cast<uint8_t>(at >> (8 * b));
    Patch patch = tune.patches[p];
    patch[kPatchRouteCountByte] = static_cast<uint8_t>(patch.routes.size());
    map.insert(map.end(), patch.bytes.begin(), patch.bytes.end());
    for (const auto& r : patch.routes) map.insert(map.end(), r.begin(), r.end());
  }
  detail::u32(out, static_cast<uint32_t>(map.size()));
  out.insert(out.end(), map.begin(), map.end());
  detail::u32(out, 0);  // no speech block
  return out;
}

}  // namespace orvo::golden
