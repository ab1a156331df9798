// Module validation: the checked reader, then a dry run of the sequencer
// over every instant.
#include "player/module_validator.h"

#include <string>

#include "format/module_reader.h"
#include "player/sequencer_core.h"
#include "player/tune_player.h"

namespace orvo {

namespace {

using std::to_string;

// Names of the running values of each list, by value slot.
const char* valueName(int list, int which) {
  if (list == kNoteList) return which == 0 ? "note number" : "velocity";
  if (list == kPitchBendList) return which == 0 ? "first value" : "second value";
  if (list == kProgramList) return "program";
  return "value";
}

// sequenceInstant reports the global list as channel -1 with list 0, so the channel has to be
// tested before the list number is used as an index.
std::string listPlace(int channel, int list) {
  if (channel < 0) return "global events";
  return "channel " + to_string(channel) + " " + kListNames[list];
}

// The sequencer fields of the player, without the engine.
struct DryRun {
  // The templates in sequencer_core.h reach these fields by name, so names and types must go on
  // suiting that code.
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

  // Always true, because emitRecord skips both put and value for a message without room, and the
  // count and the value checks would then miss it.
  bool fits(int) const { return true; }
  void put(uint8_t) { ++used; }
  void end() { ++used; }
  void fail(const std::string& message) {
    // The first fault is kept; later ones in the same instant are dropped.
    if (error.empty()) error = message;
  }
  std::string at(uint32_t record) const {
    return ": record " + to_string(record) + " at tick " + to_string(run.currentTime);
  }
  // v is the running sum after wrapping to 8 bits: 120 plus a step of 10 gives 130 and is refused,
  // while 200 plus 100 arrives as 44.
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
    // Added in 64 bits so that a wrap shows: 0xFFFFFFF0 plus 0x20 would be 0x10 in 32 bits and
    // look like an early tick.
    const uint64_t time = uint64_t(from) + delta;
    if (time >= kNoEvent)
      fail(listPlace(ch, list) + ": record " + to_string(record) + " falls at tick " +
           to_string(time) + "; record times must stay below " + to_string(kNoEvent));
  }
};

bool dryRun(const TuneModule& module, int32_t sampleRate, std::string& error) {
  DryRun run{};
  run.module = module;
  run.sampleRate = sampleRate;
  const uint32_t patches = patchCount(module.patchMap);
  sequencer::rewind(run);
  for (;;) {
    // A new sink for each instant, so the byte count starts from zero.
    CheckSink sink{run, patches, {}};
    sequencer::sequenceInstant(run, sink);
    // Checked before the gap, since a record time that wrapped would make nextEventTime
    // meaningless.
    if (!sink.error.empty()) {
      error = sink.error;
      return false;
    }
    if (sink.used > kEventBufferBytes) {
      error = "tick " + to_string(run.currentTime) + ": the messages due at this instant need " +
              to_string(sink.used) + " bytes with the end byte, but the event buffer holds " +
              to_string(kEventBufferBytes);
      return false;
    }
    // Nothing is pending, so there is no gap to measure. A module without events also leaves here,
    // after one pass.
    if (run.nextEventTime == kNoEvent) return true;
    // This call also advances the fraction accumulator, so it must run exactly once per gap to
    // match playback.
    const uint64_t frames = sequencer::gapFrames(run);
    if (frames > 0xFFFFFFFFu) {
      error = "tick " + to_string(run.currentTime) + ": the gap of " +
              to_string(run.nextEventTime - run.currentTime) + " ticks to tick " +
              to_string(run.nextEventTime) + " takes " + to_string(frames) + " frames at " +
              to_string(sampleRate) + " Hz, more than 32 bits hold";
      return false;
    }
  }
}

}  // namespace

bool validateModule(const uint8_t* data, size_t size, TuneModule& view, std::string& error,
                    int32_t sampleRate) {
  // The order matters: the dry run follows the view's pointers and counts without bounds checks,
  // so readModule must have accepted them first.
  return readModule(view, data, size, error) && dryRun(view, sampleRate, error);
}

bool validateModule(const uint8_t* data, size_t size, std::string& error, int32_t sampleRate) {
  TuneModule view;
  return validateModule(data, size, view, error, sampleRate);
}

}  // namespace orvo
