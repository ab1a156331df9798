// Module validation: a bounds-checked walk over the layout, the patch map and
// the speech block, then a dry run of the sequencer over every instant.
#include "player/module_validator.h"

#include <string>

#include "player/sequencer_core.h"
#include "player/tune_player.h"

namespace orvo {

namespace {

using sequencer::readU32;
using std::to_string;

inline constexpr uint32_t kMaxTicksPerBeat = 0xFFFFFFFFu / kTicksPerBeatScale;  // 429496

const char* const kListNames[kUsedListsPerChannel] = {
    "notes",        "programs",     "pitch bends",  "controller 1", "controller 2",
    "controller 3", "controller 4", "controller 5", "controller 6", "controller 7"};

// Names of the running values of each list, by value slot.
const char* valueName(int list, int which) {
  if (list == kNoteList) return which == 0 ? "note number" : "velocity";
  if (list == kPitchBendList) return which == 0 ? "first value" : "second value";
  if (list == kProgramList) return "program";
  return "value";
}

std::string listPlace(int channel, int list) {
  if (channel < 0) return "global events";
  return "channel " + to_string(channel) + " " + kListNames[list];
}

std::string records(uint64_t n) { return to_string(n) + (n == 1 ? " record needs " : " records need "); }

// The bounds-checked reader over the layout.
struct Walker {
  const uint8_t* data;
  uint64_t size;
  std::string& error;
  uint64_t at = 0;

  bool fail(const std::string& message) {
    error = message;
    return false;
  }
  std::string fileEnds() const { return ", but the file ends at " + to_string(size); }

  bool field(const std::string& place, const char* what, uint32_t& value) {
    if (at + 4 > size)
      return fail(place + ": " + what + " needs 4 bytes at offset " + to_string(at) + fileEnds());
    value = readU32(data + at);
    at += 4;
    return true;
  }
  bool list(const std::string& place, uint32_t count, int recordBytes) {
    const uint64_t bytes = uint64_t(count) * uint64_t(recordBytes);
    if (at + bytes > size)
      return fail(place + ": " + records(count) + to_string(bytes) + " bytes at offset " +
                  to_string(at) + fileEnds());
    at += bytes;
    return true;
  }
  bool block(const std::string& place, uint32_t bytes) {
    if (at + bytes > size)
      return fail(place + ": the block of " + to_string(bytes) + " bytes at offset " +
                  to_string(at) + fileEnds());
    at += bytes;
    return true;
  }
};

bool checkLayout(Walker& w, uint64_t& patchMapAt, uint32_t& patchMapSize, uint64_t& speechAt,
                 uint32_t& speechSize) {
  uint32_t ticksPerBeat = 0, songLength = 0, globalCount = 0;
  if (!w.field("header", "ticksPerBeat", ticksPerBeat) ||
      !w.field("header", "songLength", songLength) ||
      !w.field("header", "the global event count", globalCount))
    return false;
  if (ticksPerBeat == 0 || ticksPerBeat > kMaxTicksPerBeat)
    return w.fail("header: ticksPerBeat is " + to_string(ticksPerBeat) + "; it must be 1 to " +
                  to_string(kMaxTicksPerBeat));
  if (!w.list("global events", globalCount, kGlobalEventBytes)) return false;

  for (int ch = 0; ch < kChannelCount; ++ch) {
    const std::string channel = "channel " + to_string(ch);
    uint32_t count = 0;
    if (!w.field(channel, "the note count", count)) return false;
    if (count == 0) continue;
    if (!w.list(listPlace(ch, kNoteList), count, sequencer::kRecordBytes[kNoteList])) return false;
    for (int l = kProgramList; l < kUsedListsPerChannel; ++l) {
      const std::string place = listPlace(ch, l);
      if (!w.field(place, "the record count", count) ||
          !w.list(place, count, sequencer::kRecordBytes[l]))
        return false;
    }
  }

  uint32_t globalSize = 0;
  if (!w.field("global parameters", "the block size", globalSize)) return false;
  if (globalSize > kMaxGlobalParamBytes)
    return w.fail("global parameters: the block size " + to_string(globalSize) +
                  " is over the limit of " + to_string(kMaxGlobalParamBytes) + " bytes");
  if (globalSize < uint32_t(kGlobalParamCount))
    return w.fail("global parameters: the block of " + to_string(globalSize) +
                  " bytes is shorter than the " + to_string(kGlobalParamCount) +
                  " bytes the synthesizer reads");
  if (!w.block("global parameters", globalSize)) return false;

  if (!w.field("patch map", "the map size", patchMapSize)) return false;
  if (patchMapSize > kMaxPatchMapBytes)
    return w.fail("patch map: the map size " + to_string(patchMapSize) + " is over the limit of " +
                  to_string(kMaxPatchMapBytes) + " bytes");
  patchMapAt = w.at;
  if (!w.block("patch map", patchMapSize)) return false;

  if (!w.field("speech block", "the block size", speechSize)) return false;
  speechAt = w.at;
  if (speechSize == 0 || speechSize > kMaxSpeechBlockBytes) return true;  // blank texts
  return w.block("speech block", speechSize);
}

// The offset table and every patch it lists lie inside the map.
bool checkPatchMap(Walker& w, const uint8_t* map, uint32_t size, uint32_t& patchCount) {
  if (size < 4)
    return w.fail("patch map: " + to_string(size) +
                  " bytes cannot hold the offset table entry of patch 0");
  const uint32_t first = readU32(map);
  if (first < 4)
    return w.fail("patch map: patch 0 at offset " + to_string(first) +
                  " leaves no room for the offset table");
  patchCount = first / 4;
  if (uint64_t(patchCount) * 4 > size)
    return w.fail("patch map: the offset table of " + to_string(patchCount) + " entries needs " +
                  to_string(uint64_t(patchCount) * 4) + " bytes, but the map holds " +
                  to_string(size));
  const std::string mapEnd = " bytes of the map, which holds " + to_string(size);
  for (uint32_t p = 0; p < patchCount; ++p) {
    const std::string place = "patch " + to_string(p);
    const uint64_t at = readU32(map + 4 * p);
    if (at + kPatchHeaderBytes > size)
      return w.fail(place + ": its " + to_string(kPatchHeaderBytes) + "-byte header at offset " +
                    to_string(at) + " passes the end of the map, which holds " + to_string(size) +
                    " bytes");
    const uint32_t routes = map[at + kPatchRouteCountByte];
    const uint64_t length = kPatchHeaderBytes + uint64_t(kModRouteBytes) * routes;
    if (at + length > size)
      return w.fail(place + ": " + to_string(routes) + " routes make it " + to_string(length) +
                    " bytes long at offset " + to_string(at) +
                    ", past the end of the map, which holds " + to_string(size) + " bytes");
    // Polyphony 0 is accepted: the engine then ignores the channel's notes.
  }
  return true;
}

bool checkSpeech(Walker& w, const uint8_t* block, uint32_t size) {
  if (size < 4)
    return w.fail("speech block: " + to_string(size) + " bytes cannot hold the 4-byte text count");
  const uint32_t count = readU32(block);
  if (count > uint32_t(kSpeechTextSlots))
    return w.fail("speech block: " + to_string(count) + " texts are more than the " +
                  to_string(kSpeechTextSlots) + " a module may carry");
  if (4 + 4 * uint64_t(count) > size)
    return w.fail("speech block: " + to_string(count) + " text offsets need " +
                  to_string(4 + 4 * uint64_t(count)) + " bytes, but the block holds " +
                  to_string(size));
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t at = readU32(block + 4 + 4 * i);
    const std::string place = "speech text " + to_string(i);
    if (at >= size)
      return w.fail(place + ": offset " + to_string(at) + " lies outside the block of " +
                    to_string(size) + " bytes");
    uint32_t end = at;
    while (end < size && block[end] != 0) ++end;
    if (end == size)
      return w.fail(place + ": the text at offset " + to_string(at) +
                    " has no zero byte before the block ends at " + to_string(size));
  }
  return true;
}

// The sequencer fields of the player, without the engine.
struct DryRun {
  TuneModule module;
  uint32_t currentTime;
  uint32_t nextEventTime;
  uint32_t globalPosition;
  uint32_t globalNextTime;
  uint32_t globalIndex;
  uint32_t samplesPerBeatScaled;
  int32_t timeSignature[3];
  ListCursor cursors[kChannelCount][kListsPerChannel];
  uint32_t fractionAccumulator;
  int32_t sampleRate;
};

// Counts one instant's bytes and checks each value and each new record time.
struct CheckSink {
  const DryRun& run;
  uint32_t patchCount;
  std::string error;
  int used = 0;

  bool fits(int) const { return true; }
  void put(uint8_t) { ++used; }
  void end() { ++used; }
  void fail(const std::string& message) {
    if (error.empty()) error = message;
  }
  std::string at(uint32_t record) const {
    return ": record " + to_string(record) + " at tick " + to_string(run.currentTime);
  }
  void value(int ch, int list, uint32_t record, int which, uint8_t v) {
    ++used;
    if (v >= 128)
      fail(listPlace(ch, list) + at(record) + " plays the " + valueName(list, which) + " " +
           to_string(v) + "; played values must stay below 128");
    else if (list == kProgramList && v >= patchCount)
      fail(listPlace(ch, list) + at(record) + " selects program " + to_string(v) +
           ", but the patch map holds patches 0 to " + to_string(patchCount - 1));
  }
  void scheduled(int ch, int list, uint32_t record, uint32_t from, uint32_t delta) {
    const uint64_t time = uint64_t(from) + delta;
    if (time >= kNoEvent)
      fail(listPlace(ch, list) + ": record " + to_string(record) + " falls at tick " +
           to_string(time) + "; record times must stay below " + to_string(kNoEvent));
  }
};

bool dryRun(Walker& w, const uint8_t* data, uint32_t patchCount, int32_t sampleRate) {
  DryRun run{};
  parse(run.module, data);
  run.sampleRate = sampleRate;
  sequencer::rewind(run);
  for (;;) {
    CheckSink sink{run, patchCount, {}};
    sequencer::sequenceInstant(run, sink);
    if (!sink.error.empty()) return w.fail(sink.error);
    if (sink.used > kEventBufferBytes)
      return w.fail("tick " + to_string(run.currentTime) + ": the messages due at this instant need " +
                    to_string(sink.used) + " bytes with the end byte, but the event buffer holds " +
                    to_string(kEventBufferBytes));
    if (run.nextEventTime == kNoEvent) return true;
    const uint64_t frames = sequencer::gapFrames(run);
    if (frames > 0xFFFFFFFFu)
      return w.fail("tick " + to_string(run.currentTime) + ": the gap of " +
                    to_string(run.nextEventTime - run.currentTime) + " ticks to tick " +
                    to_string(run.nextEventTime) + " takes " + to_string(frames) + " frames at " +
                    to_string(sampleRate) + " Hz, more than 32 bits hold");
  }
}

}  // namespace

bool validateModule(const uint8_t* data, size_t size, std::string& error, int32_t sampleRate) {
  error.clear();
  Walker w{data, uint64_t(size), error};
  uint64_t patchMapAt = 0, speechAt = 0;
  uint32_t patchMapSize = 0, speechSize = 0, patchCount = 0;
  if (!checkLayout(w, patchMapAt, patchMapSize, speechAt, speechSize)) return false;
  if (!checkPatchMap(w, data + patchMapAt, patchMapSize, patchCount)) return false;
  if (speechSize != 0 && speechSize <= kMaxSpeechBlockBytes &&
      !checkSpeech(w, data + speechAt, speechSize))
    return false;
  return dryRun(w, data, patchCount, sampleRate);
}

}  // namespace orvo
