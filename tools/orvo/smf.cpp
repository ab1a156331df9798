/*
 * Turns the bytes of a Standard MIDI File into lists of events with absolute ticks, and such lists
 * back into bytes. readSmf checks the header, walks the chunks and hands each MTrk body to a
 * TrackReader, which moves one cursor through it and stops at the first fault. writeSmf goes the
 * other way and turns ticks back into deltas. describeEvent puts a single event into words.
 */
#include "orvo/smf.h"

#include <algorithm>
#include <cstring>

namespace orvo::tool {
namespace {

// The caller makes sure that the bytes are there; at most 4 fit the result. The bytes 01 E0 give
// (1 << 8) | 0xE0 = 480.
uint32_t readBig(const uint8_t* p, int bytes) {
  uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
  return v;
}

// Data bytes a channel message carries, by its high nibble 0x8..0xE.
int channelDataBytes(uint8_t status) { return (status & 0xF0) == 0xC0 || (status & 0xF0) == 0xD0 ? 1 : 2; }

// Makes one pass over one track body, which it does not copy, so the bytes must outlive it. Every
// step checks the bytes left before it moves pos_, so pos_ never passes size_ and size_ - pos_
// cannot wrap.
class TrackReader {
 public:
  TrackReader(const uint8_t* data, size_t size, size_t fileOffset, int track)
      : data_(data), size_(size), fileOffset_(fileOffset), track_(track) {}

  // `end` becomes the tick of the end-of-track event (or of the last event).
  bool read(std::vector<SmfEvent>& events, uint64_t& end, std::string& error) {
    uint64_t tick = 0;
    // 0 stands for no running status; a real status byte has its top bit set and cannot be 0.
    uint8_t running = 0;
    while (pos_ < size_) {
      uint32_t delta = 0;
      if (!readVarLen(delta, "delta time", tick, error)) return false;
      tick += delta;
      if (pos_ >= size_) return fail(error, tick, "the track ends after a delta time, before its event");
      SmfEvent event;
      event.tick = tick;
      uint8_t status = data_[pos_];
      if (status & 0x80) {
        ++pos_;
      } else if (running == 0) {
        return fail(error, tick, "data byte 0x" + hex(status) + " without a status byte (no running status)");
      } else {
        // The byte at pos_ is already the first data byte, so the cursor stays put. In 90 3C 64 10
        // 3E 64 the second event, after delta 0x10, takes status 0x90 and note 0x3E.
        status = running;
      }
      if (status < 0xF0) {
        running = status;
        int count = channelDataBytes(status);
        if (pos_ + count > size_) return fail(error, tick, "the track ends inside a channel message");
        // A set top bit marks a status byte; taking it as data would put the reading of all later
        // events out of step.
        for (int i = 0; i < count; ++i)
          if (data_[pos_ + i] & 0x80)
            return fail(error, tick,
                        "channel message 0x" + hex(status) + " has the status byte 0x" + hex(data_[pos_ + i]) +
                            " where a data byte belongs");
        event.kind = SmfEvent::Kind::Channel;
        event.status = status;
        event.data1 = data_[pos_];
        event.data2 = count == 2 ? data_[pos_ + 1] : 0;
        pos_ += count;
        events.push_back(event);
        continue;
      }
      // System exclusive and meta events cancel running status.
      running = 0;
      // The payload is stepped over and only its length kept.
      if (status == 0xF0 || status == 0xF7) {
        uint32_t length = 0;
        if (!readVarLen(length, "system exclusive length", tick, error)) return false;
        if (length > size_ - pos_) return fail(error, tick, "the track ends inside a system exclusive message");
        event.kind = SmfEvent::Kind::SysEx;
        event.status = status;
        event.length = length;
        pos_ += length;
        events.push_back(event);
        continue;
      }
      // Only 0xF1 to 0xFF get this far, and of these just 0xFF, the start of a meta event, is
      // accepted.
      if (status != 0xFF)
        return fail(error, tick, "status byte 0x" + hex(status) + " cannot appear in a file track");
      if (pos_ >= size_) return fail(error, tick, "the track ends inside a meta event");
      uint8_t type = data_[pos_++];
      uint32_t length = 0;
      if (!readVarLen(length, "meta event length", tick, error)) return false;
      if (length > size_ - pos_) return fail(error, tick, "the track ends inside meta event 0x" + hex(type));
      const uint8_t* payload = data_ + pos_;
      // Moving on before the type is looked at lets unknown types pass without special care;
      // errors below therefore give the byte after the payload.
      pos_ += length;
      if (type == 0x2F) {  // end of track; anything after it is not music
        // The tick includes the delta before this event, so silence after the last note counts
        // towards the end.
        end = tick;
        return true;
      }
      if (type == 0x51) {
        if (length != 3) return fail(error, tick, "tempo meta event of " + std::to_string(length) + " bytes, not 3");
        event.kind = SmfEvent::Kind::Tempo;
        // The payload 07 A1 20 is 500,000 microseconds, or 120 beats per minute.
        event.tempo = readBig(payload, 3);
        if (event.tempo == 0) return fail(error, tick, "tempo of 0 microseconds per beat");
      } else if (type == 0x58) {
        if (length != 4)
          return fail(error, tick, "time signature meta event of " + std::to_string(length) + " bytes, not 4");
        event.kind = SmfEvent::Kind::TimeSignature;
        event.numerator = payload[0];
        event.denominatorPower = payload[1];
        event.clocksPerClick = payload[2];
        event.thirtySecondsPerBeat = payload[3];
      } else {
        event.kind = SmfEvent::Kind::OtherMeta;
        event.status = type;
        event.length = length;
        if (type == 0x01 || type == 0x05)
          event.text.assign(reinterpret_cast<const char*>(payload), std::min(length, kMaxMetaText));
      }
      events.push_back(event);
    }
    end = tick;  // a track may end without its end-of-track event
    return true;
  }

 private:
  static std::string hex(uint8_t v) {
    const char* digits = "0123456789ABCDEF";
    return std::string{digits[v >> 4], digits[v & 15]};
  }

  // Returns false so that a caller can report and give up in one statement. The byte named is
  // where the cursor stands, which can be just past the offending one.
  bool fail(std::string& error, uint64_t tick, const std::string& what) const {
    error = "track " + std::to_string(track_) + ", tick " + std::to_string(tick) + " (byte " +
            std::to_string(fileOffset_ + pos_) + "): " + what;
    return false;
  }

  // Seven bits per byte, highest group first, with the top bit set on all but the last. 83 60
  // gives (3 << 7) | 0x60 = 480. Four bytes make 28 bits, so the shift loses nothing.
  bool readVarLen(uint32_t& value, const char* what, uint64_t tick, std::string& error) {
    value = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= size_) return fail(error, tick, std::string("the track ends inside a ") + what);
      uint8_t b = data_[pos_++];
      value = (value << 7) | (b & 0x7F);
      if (!(b & 0x80)) return true;
    }
    return fail(error, tick, std::string(what) + " longer than 4 bytes");
  }

  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
  // Position of the track body in the whole file, needed only for error messages.
  size_t fileOffset_;
  // Counts from 0 and leaves out chunks of other types.
  int track_;
};

void putBig(std::vector<uint8_t>& out, uint32_t v, int bytes) {
  for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The groups are collected lowest first and written in reverse: 480 is stored as 60 83 and goes
// out as 83 60. Five slots are enough for 32 bits.
void putVarLen(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t bytes[5];
  int n = 0;
  // Done outside the loop so that 0 still yields one byte.
  bytes[n++] = v & 0x7F;
  while (v >>= 7) bytes[n++] = static_cast<uint8_t>(0x80 | (v & 0x7F));
  while (n) out.push_back(bytes[--n]);
}

}  // namespace

bool readSmf(const uint8_t* data, size_t size, SmfFile& file, std::string& error) {
  file = SmfFile{};
  // 14 bytes are the 8-byte chunk head and the 6 header bytes read below; with them present, size
  // - 8 cannot wrap either.
  if (size < 14 || std::memcmp(data, "MThd", 4) != 0) {
    error = "not a Standard MIDI File (no MThd header)";
    return false;
  }
  uint32_t headerLength = readBig(data + 4, 4);
  if (headerLength < 6 || headerLength > size - 8) {
    error = "header chunk of " + std::to_string(headerLength) + " bytes does not fit the file";
    return false;
  }
  file.format = static_cast<int>(readBig(data + 8, 2));
  uint32_t trackCount = readBig(data + 10, 2);
  file.division = static_cast<uint16_t>(readBig(data + 12, 2));
  if (file.format > 1) {
    error = "format " + std::to_string(file.format) + " (independent sequences) is not supported, only 0 and 1";
    return false;
  }
  if (file.format == 0 && trackCount != 1) {
    error = "format 0 with " + std::to_string(trackCount) + " tracks; format 0 has exactly one";
    return false;
  }
  if (file.division == 0) {
    error = "division of 0 ticks per beat";
    return false;
  }
  // The low byte is the ticks per frame here, so 0xE700 passes the test for 0 above but is still
  // unusable.
  if ((file.division & 0x8000) && (file.division & 0xFF) == 0) {
    error = "SMPTE division with 0 ticks per frame";
    return false;
  }
  // Uses the announced length rather than 6, so a longer header is skipped in full.
  size_t pos = 8 + headerLength;
  // Counts tracks read, not chunks, so a foreign chunk does not use up one of the announced
  // tracks.
  while (file.tracks.size() < trackCount) {
    // pos is at most size here, because both the header length and each chunk length were checked
    // against the bytes left.
    if (size - pos < 8) {
      error = "truncated: the header announces " + std::to_string(trackCount) + " tracks, the file ends after " +
              std::to_string(file.tracks.size());
      return false;
    }
    uint32_t length = readBig(data + pos + 4, 4);
    if (length > size - pos - 8) {
      error = "truncated: chunk at byte " + std::to_string(pos) + " announces " + std::to_string(length) +
              " bytes, the file has " + std::to_string(size - pos - 8) + " after its header";
      return false;
    }
    if (std::memcmp(data + pos, "MTrk", 4) == 0) {
      std::vector<SmfEvent> events;
      // The reader sees this chunk's body alone, so a track without an end event stops at the
      // chunk's edge.
      TrackReader reader(data + pos + 8, length, pos + 8, static_cast<int>(file.tracks.size()));
      uint64_t end = 0;
      if (!reader.read(events, end, error)) return false;
      file.tracks.push_back(std::move(events));
      file.end = std::max(file.end, end);
    }
    pos += 8 + static_cast<size_t>(length);  // chunks of other types are skipped
  }
  return true;
}

// Ticks must not decrease within a track, since each delta is an unsigned difference.
std::vector<uint8_t> writeSmf(const SmfFile& file) {
  std::vector<uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6};
  putBig(out, static_cast<uint32_t>(file.format), 2);
  putBig(out, static_cast<uint32_t>(file.tracks.size()), 2);
  putBig(out, file.division, 2);
  for (const auto& track : file.tracks) {
    // Built apart from the output because the chunk's length precedes it and is known only at the
    // end.
    std::vector<uint8_t> body;
    uint64_t last = 0;
    uint8_t running = 0;
    for (const SmfEvent& e : track) {
      // Skipped before the delta is written and with last unchanged, so no time is lost: a dropped
      // event at tick 10 and a note at 30 give one delta of 30.
      if (e.kind == SmfEvent::Kind::OtherMeta || e.kind == SmfEvent::Kind::SysEx) continue;
      putVarLen(body, static_cast<uint32_t>(e.tick - last));
      last = e.tick;
      switch (e.kind) {
        case SmfEvent::Kind::Channel:
          if (e.status != running) body.push_back(e.status);
          running = e.status;
          body.push_back(e.data1);
          if (channelDataBytes(e.status) == 2) body.push_back(e.data2);
          break;
        case SmfEvent::Kind::Tempo:
          // The reader forgets running status at a meta event, so the next channel message has to
          // carry its status byte again.
          running = 0;
          body.insert(body.end(), {0xFF, 0x51, 3});
          putBig(body, e.tempo, 3);
          break;
        case SmfEvent::Kind::TimeSignature:
          running = 0;
          body.insert(body.end(), {0xFF, 0x58, 4, e.numerator, e.denominatorPower, e.clocksPerClick,
                                   e.thirtySecondsPerBeat});
          break;
        default:
          break;
      }
    }
    // Extends the track to the file's end: a last event at 30 and an end of 96 give a delta of 66.
    // The maximum keeps the difference from wrapping when file.end is earlier, for instance left
    // at 0.
    putVarLen(body, static_cast<uint32_t>(std::max(file.end, last) - last));
    body.insert(body.end(), {0xFF, 0x2F, 0x00});
    out.insert(out.end(), {'M', 'T', 'r', 'k'});
    putBig(out, static_cast<uint32_t>(body.size()), 4);
    out.insert(out.end(), body.begin(), body.end());
  }
  return out;
}

// The first switch returns for all kinds but Channel, which goes on to the switch on the status
// byte.
std::string describeEvent(const SmfEvent& e) {
  auto n = [](int v) { return std::to_string(v); };
  switch (e.kind) {
    case SmfEvent::Kind::Tempo:
      return "tempo " + n(static_cast<int>(e.tempo)) + " microseconds per beat";
    case SmfEvent::Kind::TimeSignature:
      // The mask keeps the shift between 0 and 7 whatever byte the file held; a power of 3 prints
      // as 8.
      return "time signature " + n(e.numerator) + "/" + n(1 << (e.denominatorPower & 7));
    case SmfEvent::Kind::OtherMeta:
      return "meta event 0x" + std::string{"0123456789ABCDEF"[e.status >> 4], "0123456789ABCDEF"[e.status & 15]};
    case SmfEvent::Kind::SysEx:
      return "system exclusive message of " + n(static_cast<int>(e.length)) + " bytes";
    case SmfEvent::Kind::Channel:
      break;
  }
  std::string channel = " on MIDI channel " + n((e.status & 15) + 1);
  switch (e.status & 0xF0) {
    case 0x80: return "note off " + n(e.data1) + channel;
    // A note on with velocity 0 means note off in MIDI and is worded so.
    case 0x90: return (e.data2 ? "note on " + n(e.data1) + " velocity " + n(e.data2) : "note off " + n(e.data1)) + channel;
    case 0xA0: return "key pressure " + n(e.data1) + " value " + n(e.data2) + channel;
    case 0xB0: return "controller " + n(e.data1) + " value " + n(e.data2) + channel;
    case 0xC0: return "program change " + n(e.data1) + channel;
    case 0xD0: return "channel pressure " + n(e.data1) + channel;
    // data1 holds the low seven bits: 0 and 64 give 8192, the centre of the bend range.
    default: return "pitch bend " + n(e.data1 | (e.data2 << 7)) + channel;
  }
}

}  // namespace orvo::tool
