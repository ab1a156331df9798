// The sequencer's walk over a module's lists, shared by the player and the
// validator's dry run so that both see exactly the same instants, bytes and
// gaps. A record's delta is byte[p] + byte[p+n]*256 + byte[p+2n]*65536 for a
// list of n records; every later record is due at currentTime + delta.
//
// `Seq` holds the sequencer fields of TunePlayer (module, clock, cursors,
// tempo, accumulator, sampleRate); `Sink` receives the bytes of one instant:
//   bool fits(int bytes)        room for a whole message of that many bytes
//   void put(uint8_t byte)      status or fixed data byte
//   void value(int channel, int list, uint32_t record, int which, uint8_t v)
//                               a running value (also written)
//   void scheduled(int channel, int list, uint32_t record, uint32_t from, uint32_t delta)
//                               record `record` is due at from + delta (channel -1: global list)
//   void end()                  the closing 0xFD
#pragma once

#include <cstdint>

#include "format/layout.h"
#include "player/tune_player.h"
#include "synth/units/constants.h"

namespace orvo::sequencer {

inline constexpr uint8_t kEndOfBuffer = 0xFD;
inline constexpr uint8_t kNoteOnStatus = 0x90;
inline constexpr uint8_t kControllerStatus = 0xB0;
inline constexpr uint8_t kProgramStatus = 0xC0;
inline constexpr uint8_t kPitchBendStatus = 0xE0;

using orvo::readU32;
using orvo::recordDelta;
using orvo::kRecordBytes;
using orvo::kValueCount;

// Reset steps 1 to 4: every cursor at its start, default tempo.
template <class Seq>
void rewind(Seq& s) {
  s.currentTime = 0;
  s.nextEventTime = kNoEvent;
  const TuneModule& m = s.module;
  s.globalPosition = 0;
  s.globalIndex = 0;
  if (m.globalEventCount > 0) {
    s.globalNextTime = recordDelta(m.globalEvents, m.globalEventCount, 0);
    if (s.globalNextTime < s.nextEventTime) s.nextEventTime = s.globalNextTime;
  }
  for (int ch = 0; ch < kChannelCount; ++ch) {
    const ChannelView& view = m.channels[ch];
    if (view.counts[kNoteList] == 0) continue;
    for (int l = 0; l < kListsPerChannel; ++l) {
      ListCursor& c = s.cursors[ch][l];
      c.position = 0;
      c.index = 0;
      c.running[0] = 0;
      c.running[1] = 0;
      if (view.counts[l] > 0) {
        c.nextTime = s.currentTime + recordDelta(view.lists[l], view.counts[l], 0);
        if (c.nextTime < s.nextEventTime) s.nextEventTime = c.nextTime;
      }
    }
  }
  s.samplesPerBeatScaled = uint32_t(s.sampleRate) * (kDefaultTempo / 100);
  s.timeSignature[0] = 4;
  s.timeSignature[1] = 4;
  s.timeSignature[2] = 8;
  s.fractionAccumulator = 0;
}

// One record of a channel list: its message, then the cursor moves on.
template <class Seq, class Sink>
inline void emitRecord(Seq& s, Sink& sink, int ch, int list, uint8_t status, int& lastStatus) {
  const ChannelView& view = s.module.channels[ch];
  ListCursor& c = s.cursors[ch][list];
  const uint32_t n = view.counts[list];
  const uint8_t* bytes = view.lists[list];
  const uint32_t p = c.position;
  const int values = kValueCount[list];
  const bool fixedByte = list >= kControllerList1;
  const bool writeStatus = status != lastStatus;
  const int size = int(writeStatus) + int(fixedByte) + values;
  const bool room = sink.fits(size);
  if (room && writeStatus) {
    sink.put(status);
    lastStatus = status;
  }
  if (room && fixedByte) sink.put(uint8_t(list - kControllerList1 + 1));
  for (int v = 0; v < values; ++v) {
    c.running[v] = uint8_t(c.running[v] + bytes[p + (kDeltaBytes + v) * n]);
    if (room) sink.value(ch, list, c.index, v, c.running[v]);
  }
  c.index += 1;
  c.position += 1;
  if (c.index < n) {
    const uint32_t delta = recordDelta(bytes, n, c.position);
    sink.scheduled(ch, list, c.index, s.currentTime, delta);
    c.nextTime = s.currentTime + delta;
  }
}

// Lists that give at most one record per instant.
template <class Seq, class Sink>
inline void emitOne(Seq& s, Sink& sink, int ch, int list, uint8_t status, int& lastStatus) {
  const uint32_t n = s.module.channels[ch].counts[list];
  ListCursor& c = s.cursors[ch][list];
  if (c.index < n && c.nextTime == s.currentTime) emitRecord(s, sink, ch, list, status, lastStatus);
  if (c.index < n && c.nextTime < s.nextEventTime) s.nextEventTime = c.nextTime;
}

// Tick steps 2 to 5 up to the end byte: the messages due at the next instant.
template <class Seq, class Sink>
void sequenceInstant(Seq& s, Sink& sink) {
  s.currentTime = s.nextEventTime;
  s.nextEventTime = kNoEvent;
  int lastStatus = -1;
  const TuneModule& m = s.module;

  const uint32_t g = m.globalEventCount;
  if (s.globalIndex < g && s.globalNextTime == s.currentTime) {
    const uint8_t* events = m.globalEvents;
    const uint32_t i = s.globalIndex;
    const uint32_t tempo = globalTempo(events, g, i);
    s.samplesPerBeatScaled = uint32_t(s.sampleRate / 100) * tempo;
    for (int k = 0; k < kTimeSignatureBytes; ++k) s.timeSignature[k] = globalSignature(events, g, i, k);
    s.globalIndex += 1;
    s.globalPosition += 1;
    if (s.globalIndex < g) {
      const uint32_t delta = recordDelta(events, g, s.globalPosition);
      sink.scheduled(-1, 0, s.globalIndex, s.currentTime, delta);
      s.globalNextTime = s.currentTime + delta;
    }
  }
  if (s.globalIndex < g) s.nextEventTime = s.globalNextTime;

  for (int ch = 0; ch < kChannelCount; ++ch) {
    const ChannelView& view = m.channels[ch];
    const uint32_t notes = view.counts[kNoteList];
    if (notes == 0) continue;
    emitOne(s, sink, ch, kProgramList, uint8_t(kProgramStatus + ch), lastStatus);
    for (int k = 0; k < kControllersPerChannel; ++k)
      emitOne(s, sink, ch, kControllerList1 + k, uint8_t(kControllerStatus + ch), lastStatus);
    emitOne(s, sink, ch, kPitchBendList, uint8_t(kPitchBendStatus + ch), lastStatus);
    ListCursor& c = s.cursors[ch][kNoteList];
    while (c.index < notes && c.nextTime == s.currentTime)
      emitRecord(s, sink, ch, kNoteList, uint8_t(kNoteOnStatus + ch), lastStatus);
    if (c.index < notes && c.nextTime < s.nextEventTime) s.nextEventTime = c.nextTime;
  }
  sink.end();
}

// Frames from currentTime to nextEventTime, before the narrowing to 32 bits
// (the validator checks that it fits); advances the accumulator.
template <class Seq>
inline uint64_t gapFrames(Seq& s) {
  const uint32_t delta = s.nextEventTime - s.currentTime;
  const uint64_t product = uint64_t(delta) * s.samplesPerBeatScaled;
  const uint64_t divisor = s.module.ticksPerBeatScaled;
  uint64_t frames = product / divisor;
  const uint32_t remainder = uint32_t(product % divisor);
  const uint32_t before = s.fractionAccumulator;
  s.fractionAccumulator = before + remainder;
  if (s.fractionAccumulator < before) frames += 1;
  return frames;
}

}  // namespace orvo::sequencer
