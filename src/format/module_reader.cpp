// The reader of a module from outside: the walk over a source that refuses
// anything leaving the file, then the patch map, the parameter bytes and the
// speech texts, each fault named by its place.
#include "format/module_reader.h"

#include <span>
#include <string>

#include "format/module_walk.h"
#include "format/params.h"

namespace orvo {

namespace {

using std::to_string;
using walk::Place;

// Keeps ticksPerBeatScaled within 32 bits: 429496 * 10000 is 4294960000, while 429497 would wrap.
inline constexpr uint32_t kMaxTicksPerBeat = 0xFFFFFFFFu / kTicksPerBeatScale;  // 429496

// Channel 3 with list 0 reads "channel 3 notes". A negative channel selects the part's name, and a
// negative list leaves the channel alone.
std::string placeText(const Place& place) {
  if (place.channel < 0) return place.name;
  std::string s = "channel " + to_string(place.channel);
  if (place.list >= 0) s += std::string(" ") + kListNames[place.list];
  return s;
}

std::string records(uint64_t n) { return to_string(n) + (n == 1 ? " record needs " : " records need "); }

// The checking source for walk::module. Between calls `at` never exceeds `size`, because it moves
// only after the bytes it passes are known to lie in the file. Sums are made in 64 bits, so a huge
// 32-bit count cannot wrap past a check.
struct Checked {
  static constexpr bool kChecked = true;
  const uint8_t* data;
  uint64_t size;
  std::string& error;
  uint64_t at = 0;

  // The result is false in every case, so a check can report and leave in one return statement.
  bool failWith(const Place& place, const std::string& message) {
    error = placeText(place) + ": " + message;
    return false;
  }
  // The message comes as a callable because the walk is shared: this source calls it, while
  // Trusted ignores it and so builds no string.
  template <class Message>
  bool fail(const Place& place, Message&& message) {
    return failWith(place, message());
  }
  std::string overLimit(const char* what, uint32_t value, uint32_t limit) const {
    return std::string(what) + " " + to_string(value) + " is over the limit of " + to_string(limit) + " bytes";
  }
  std::string fileEnds() const { return ", but the file ends at " + to_string(size); }

  // On failure neither `value` nor `at` changes, so the message gives the offset where the field
  // would have begun.
  bool field(const Place& place, const char* what, uint32_t& value) {
    if (at + kCountBytes > size)
      return failWith(place, std::string(what) + " needs 4 bytes at offset " + to_string(at) + fileEnds());
    value = readU32(data + at);
    at += kCountBytes;
    return true;
  }
  // With 1024 notes of 5 bytes at offset 812, the list would end at 5932, so a file of 4000 bytes
  // is refused. A count of 0 passes and takes no bytes.
  bool list(const Place& place, uint32_t count, int recordBytes, const uint8_t*& start) {
    const uint64_t bytes = uint64_t(count) * uint64_t(recordBytes);
    if (at + bytes > size)
      return failWith(place, records(count) + to_string(bytes) + " bytes at offset " + to_string(at) + fileEnds());
    start = data + at;
    at += bytes;
    return true;
  }
  bool block(const Place& place, uint32_t bytes, const uint8_t*& start) {
    if (at + bytes > size)
      return failWith(place, "the block of " + to_string(bytes) + " bytes at offset " + to_string(at) + fileEnds());
    start = data + at;
    at += bytes;
    return true;
  }

  // The walk calls this before it multiplies by kTicksPerBeatScale, so the scaled value is
  // computed only from a number in range.
  bool checkTicksPerBeat(const Place& place, uint32_t ticksPerBeat) {
    if (ticksPerBeat != 0 && ticksPerBeat <= kMaxTicksPerBeat) return true;
    return failWith(place, "ticksPerBeat is " + to_string(ticksPerBeat) + "; it must be 1 to " +
                               to_string(kMaxTicksPerBeat));
  }
  // checkGlobals is handed no size, so the block's length has to be settled here first. Longer
  // blocks pass, up to the walk's own limit.
  bool checkGlobalSize(const Place& place, uint32_t bytes) {
    if (bytes >= uint32_t(kGlobalParamCount)) return true;
    return failWith(place, "the block of " + to_string(bytes) + " bytes is shorter than the " +
                               to_string(kGlobalParamCount) + " bytes the synthesizer reads");
  }

  // A parameter byte the engine cannot take.
  bool checkRange(const Place& place, std::span<const ParamInfo> params, const uint8_t* bytes) {
    // Byte i is judged by entry i, so the caller must have made sure that `bytes` reaches as far
    // as `params`. The bytes are unsigned, which leaves just the upper bound to test.
    for (size_t i = 0; i < params.size(); ++i)
      if (bytes[i] > params[i].maximum)
        return failWith(place, std::string(params[i].name) + " is " + to_string(bytes[i]) +
                                   "; the synthesizer reads 0 to " + to_string(params[i].maximum));
    return true;
  }
  bool checkGlobals(const uint8_t* block) { return checkRange(Place{"global parameters"}, globalParams(), block); }

  // The offset table and every patch it lists lie inside the map, and every
  // parameter byte is one the engine reads.
  bool checkPatchMap(const uint8_t* map, uint32_t size) {
    // The order of the checks matters: the size is tested before the first offset is read, and
    // that offset must be a nonzero multiple of 4 before it can stand for the table's length.
    const Place place{"patch map"};
    if (size < uint32_t(kPatchOffsetBytes))
      return failWith(place, to_string(size) + " bytes cannot hold the offset table entry of patch 0");
    const uint32_t first = readU32(map);
    if (first < uint32_t(kPatchOffsetBytes))
      return failWith(place, "patch 0 at offset " + to_string(first) + " leaves no room for the offset table");
    if (first % kPatchOffsetBytes != 0)
      return failWith(place, "patch 0 at offset " + to_string(first) +
                                 " does not end an offset table of 4-byte entries");
    // Patch 0 begins where the table ends, so a first offset of 8 means two entries. The checks
    // above make the count at least 1.
    const uint32_t count = patchCount(map);
    const uint64_t table = uint64_t(count) * kPatchOffsetBytes;
    if (table > size)
      return failWith(place, "the offset table of " + to_string(count) + " entries needs " + to_string(table) +
                                 " bytes, but the map holds " + to_string(size));
    for (uint32_t p = 0; p < count; ++p) {
      // Place keeps just the pointer, so the string must be a named local that lives as long as
      // the place.
      const std::string name = "patch " + to_string(p);
      const Place patch{name.c_str()};
      const uint64_t offset = readU32(map + kPatchOffsetBytes * p);
      // The header has to fit before patchLength may read the route count at byte 89 of the patch.
      if (offset + kPatchHeaderBytes > size)
        return failWith(patch, "its " + to_string(kPatchHeaderBytes) + "-byte header at offset " +
                                   to_string(offset) + " passes the end of the map, which holds " +
                                   to_string(size) + " bytes");
      const uint8_t* bytes = map + offset;
      // 90 bytes plus 3 per route: 2 routes give 96, and the largest count, 255, gives 855.
      const uint64_t length = patchLength(bytes);
      if (offset + length > size)
        return failWith(patch, to_string(bytes[kPatchRouteCountByte]) + " routes make it " + to_string(length) +
                                   " bytes long at offset " + to_string(offset) +
                                   ", past the end of the map, which holds " + to_string(size) + " bytes");
      if (!checkRange(patch, patchParams(), bytes)) return false;
      // Polyphony 0 is accepted: the engine then ignores the channel's notes.
    }
    return true;
  }

  // Runs before the walk turns the offsets into text pointers, which carry no length, so both the
  // start and the end of each text are settled here.
  bool checkSpeech(const uint8_t* block, uint32_t size) {
    const Place place{"speech block"};
    if (size < uint32_t(kCountBytes))
      return failWith(place, to_string(size) + " bytes cannot hold the 4-byte text count");
    const uint32_t count = readU32(block);
    if (count > uint32_t(kSpeechTextSlots))
      return failWith(place, to_string(count) + " texts are more than the " + to_string(kSpeechTextSlots) +
                                 " a module may carry");
    // Three texts need 4 + 4 * 3 = 16 bytes for the count and offsets.
    const uint64_t table = kCountBytes + 4 * uint64_t(count);
    if (table > size)
      return failWith(place, to_string(count) + " text offsets need " + to_string(table) +
                                 " bytes, but the block holds " + to_string(size));
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t offset = readU32(block + kCountBytes + 4 * i);
      const std::string name = "speech text " + to_string(i);
      // An offset equal to the size is refused too, as no byte is left there for the ending zero.
      // An empty text is just that zero.
      if (offset >= size)
        return failWith(Place{name.c_str()}, "offset " + to_string(offset) + " lies outside the block of " +
                                                 to_string(size) + " bytes");
      uint32_t end = offset;
      while (end < size && block[end] != 0) ++end;
      if (end == size)
        return failWith(Place{name.c_str()}, "the text at offset " + to_string(offset) +
                                                 " has no zero byte before the block ends at " + to_string(size));
    }
    return true;
  }
};

}  // namespace

// The view points into `data`, so those bytes must outlive it. On success `error` is left empty;
// after a failure the view may be partly filled and must not be used.
bool readModule(TuneModule& view, const uint8_t* data, size_t size, std::string& error) {
  error.clear();
  Checked in{data, uint64_t(size), error};
  return walk::module(in, view);
}

}  // namespace orvo
