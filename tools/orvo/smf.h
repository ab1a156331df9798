// Standard MIDI File reading and writing, formats 0 and 1: channel messages,
// tempo and time signature; other meta events and system exclusive messages
// are kept as such so that the caller can name what it drops.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvo::tool {

struct SmfEvent {
  enum class Kind : uint8_t { Channel, Tempo, TimeSignature, OtherMeta, SysEx };
  uint64_t tick = 0;  // absolute, in the file's division
  Kind kind = Kind::Channel;
  uint8_t status = 0;  // Channel: 0x80..0xEF; OtherMeta: the meta type; SysEx: 0xF0 or 0xF7
  uint8_t data1 = 0;
  uint8_t data2 = 0;
  uint32_t tempo = 0;  // Tempo: microseconds per beat
  // TimeSignature: numerator, denominator as a power of two, MIDI clocks per
  // metronome click, notated 32nd notes per beat.
  uint8_t numerator = 0;
  uint8_t denominatorPower = 0;
  uint8_t clocksPerClick = 0;
  uint8_t thirtySecondsPerBeat = 0;
  uint32_t length = 0;  // payload bytes of OtherMeta / SysEx
  std::string text;     // OtherMeta 0x01 (text) and 0x05 (lyric): the payload, at most kMaxMetaText bytes
};

inline constexpr uint32_t kMaxMetaText = 256;

struct SmfFile {
  int format = 1;
  uint16_t division = 96;  // ticks per beat; top bit set: SMPTE frames and ticks per frame
  std::vector<std::vector<SmfEvent>> tracks;
  uint64_t end = 0;  // the latest end of any track: its end-of-track event, or its last event
};

// Reads a whole file image. False with `error` naming the place and the
// fault (track, tick, byte offset), without the file name.
bool readSmf(const uint8_t* data, size_t size, SmfFile& file, std::string& error);

// Writes the file with running status; note offs as note ons of velocity 0
// are kept as the events say. OtherMeta and SysEx events are not written.
std::vector<uint8_t> writeSmf(const SmfFile& file);

// "note on 60 velocity 100 on MIDI channel 3", "controller 64 value 127 on MIDI channel 1", ...
// Channels are MIDI channels 1..16.
std::string describeEvent(const SmfEvent& event);

}  // namespace orvo::tool
