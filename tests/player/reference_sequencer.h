// The event stream a module should give, worked out from the absolute record
// times and played values of a TestModule rather than from module bytes:
// every instant's buffer, its tick and the output frame it falls on.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "player/module_builder.h"

namespace orvo::test {

// Computes the output expected of the player from plain record values, so that tests can compare
// the two as text. referenceEvents merges the global list and the ten lists of each channel by
// time, makes one EventLine per instant and turns the gap to the next instant into frames at the
// tempo then in force. formatLines writes one line per instant, which keeps a failed comparison
// readable.
struct EventLine {
  uint64_t frame;
  uint32_t tick;
  std::vector<uint8_t> bytes;
  bool operator==(const EventLine&) const = default;
};

// Decimal frame and tick, then two hex digits per byte: frame 0, tick 10 and bytes 90 3C 64 FD
// give "0 10 90 3c 64 fd".
inline std::string formatLine(const EventLine& line) {
  static const char kHex[] = "0123456789abcdef";
  std::string s = std::to_string(line.frame) + " " + std::to_string(line.tick);
  for (uint8_t b : line.bytes) {
    s += ' ';
    s += kHex[b >> 4];
    s += kHex[b & 15];
  }
  return s;
}

inline std::string formatLines(const std::vector<EventLine>& lines) {
  std::string s;
  for (const auto& l : lines) s += formatLine(l) + "\n";
  return s;
}

inline std::vector<EventLine> referenceEvents(const TestModule& tune, int32_t rate) {
  constexpr uint32_t kNone = 0xFFFFFFFFu;
  std::vector<EventLine> lines;
  size_t globalIndex = 0;
  size_t index[16][10] = {};
  auto listOf = [&](int ch, int l) -> const std::vector<Record>& {
    const TestChannel& c = tune.channels[ch];
    if (l == 0) return c.notes;
    if (l == 1) return c.programs;
    if (l == 2) return c.pitchBends;
    return c.controllers[l - 3];
  };
  // Channels without notes are skipped here and in the send loop alike: a record counted here but
  // never sent would keep the loop from ending.
  auto earliest = [&]() {
    uint32_t t = kNone;
    if (globalIndex < tune.globals.size()) t = std::min(t, tune.globals[globalIndex].time);
    for (int ch = 0; ch < 16; ++ch) {
      if (tune.channels[ch].notes.empty()) continue;
      for (int l = 0; l < 10; ++l)
        if (index[ch][l] < listOf(ch, l).size()) t = std::min(t, listOf(ch, l)[index[ch][l]].time);
    }
    return t;
  };
  // The default equals a tempo of 500000: 44100 * 5000 = 441 * 500000 = 220,500,000. Over a
  // divisor of 128 * 10000 that is 172.27 frames per tick.
  uint32_t samplesPerBeat = uint32_t(rate) * 5000u;
  const uint64_t divisor = uint64_t(tune.ticksPerBeat) * 10000u;
  uint32_t accumulator = 0;
  uint64_t frame = 0;
  uint32_t next = earliest();
  for (;;) {
    const uint32_t now = next;
    EventLine line{frame, now, {}};
    int last = -1;
    auto status = [&](uint8_t s) {
      if (s != last) line.bytes.push_back(s);
      last = s;
    };
    // One global event per instant; a second at the same tick gets its own instant at the same
    // frame. The new tempo already applies to the gap that follows.
    if (globalIndex < tune.globals.size() && tune.globals[globalIndex].time == now)
      samplesPerBeat = uint32_t(rate / 100) * tune.globals[globalIndex++].tempo;
    for (int ch = 0; ch < 16; ++ch) {
      if (tune.channels[ch].notes.empty()) continue;
      auto one = [&](int l, uint8_t s, int values, int fixed) {
        const auto& list = listOf(ch, l);
        if (index[ch][l] >= list.size() || list[index[ch][l]].time != now) return;
        status(s);
        if (fixed) line.bytes.push_back(uint8_t(fixed));
        for (int v = 0; v < values; ++v) line.bytes.push_back(list[index[ch][l]].value[v]);
        ++index[ch][l];
      };
      one(1, uint8_t(0xC0 + ch), 1, 0);
      for (int k = 1; k <= 7; ++k) one(2 + k, uint8_t(0xB0 + ch), 1, k);
      one(2, uint8_t(0xE0 + ch), 2, 0);
      const auto& notes = listOf(ch, 0);
      // Notes are the one list drained completely; the others give one record per instant.
      while (index[ch][0] < notes.size() && notes[index[ch][0]].time == now) {
        status(uint8_t(0x90 + ch));
        line.bytes.push_back(notes[index[ch][0]].value[0]);
        line.bytes.push_back(notes[index[ch][0]].value[1]);
        ++index[ch][0];
      }
    }
    line.bytes.push_back(0xFD);
    lines.push_back(line);
    next = earliest();
    if (next == kNone) return lines;
    const uint64_t product = uint64_t(next - now) * samplesPerBeat;
    const uint32_t remainder = uint32_t(product % divisor);
    frame += product / divisor;
    // A sum smaller than before means the 32-bit accumulator wrapped, the only time the remainders
    // add a frame.
    if (uint32_t(accumulator + remainder) < accumulator) frame += 1;
    accumulator += remainder;
  }
}

}  // namespace orvo::test
