// The tune player: module view, sequencer clock and cursors, event buffer and
// fade, with the synthesizer record at its start. Between two instants it
// renders frames = (ticks * samplesPerBeatScaled) / ticksPerBeatScaled, the
// remainders summed in a 32-bit accumulator whose wrap adds one frame.
#pragma once

#include <atomic>
#include <cstdint>

#include "player/player_constants.h"
#include "format/layout.h"
#include "format/module_reader.h"
#include "format/module_view.h"
#include "synth/engine/synth_engine.h"
#include "synth/units/constants.h"

namespace orvo {

enum class PlayerState : int32_t { Stopped = 0, Finished = 1, Playing = 2 };

inline constexpr uint32_t kDefaultTempo = 500000;  // microseconds per beat

struct ListCursor {
  uint32_t position;  // index of the next record's plane-0 byte within the list
  uint32_t index;     // records consumed
  uint32_t nextTime;  // tick of the next record
  uint8_t running[2]; // running value bytes
};

// A 32-bit field that the application thread and the output thread both
// touch: single loads and stores, seen by the other thread at its next read,
// with no ordering beyond that (the player's flags keep the two apart).
template <typename T>
class SharedField {
 public:
  constexpr SharedField() : value_{} {}
  constexpr SharedField(T v) : value_{v} {}
  operator T() const { return value_.load(std::memory_order_relaxed); }
  SharedField& operator=(T v) {
    value_.store(v, std::memory_order_relaxed);
    return *this;
  }

 private:
  std::atomic<T> value_;
};
static_assert(sizeof(SharedField<int32_t>) == 4 && sizeof(SharedField<float>) == 4);

static_assert(sizeof(SynthEngine) <= static_cast<size_t>(kEngineStorageBytes),
              "the engine record must fit the player's engine storage");

struct TunePlayer;
// Sees every event buffer just before it goes to the synthesizer. Tools and
// tests hook in here; the player itself leaves it null.
using EventObserver = void (*)(void* context, const TunePlayer& player, const uint8_t* events);

struct TunePlayer {
  alignas(64) unsigned char engineStorage[kEngineStorageBytes];
  int32_t timeUnitsPerSecond;
  SharedField<int32_t> opened;
  TuneModule module;
  SharedField<PlayerState> state;
  uint32_t currentTime;
  uint32_t nextEventTime;
  uint32_t globalPosition;
  uint32_t globalNextTime;
  uint32_t globalIndex;
  uint32_t samplesPerBeatScaled;
  int32_t timeSignature[3];
  ListCursor cursors[kChannelCount][kListsPerChannel];
  uint32_t framesToEvent;
  uint32_t fractionAccumulator;
  int32_t sampleRate;
  uint8_t eventBuffer[kEventBufferBytes];
  SharedField<float> fadeGain;
  SharedField<float> fadeStep;
  // Frames the engine has rendered through the sequenced path since `play`
  // (plus those `skipToNextInstant` passed over): the output position of
  // each tick, for observers.
  uint64_t framesPlayed;
  EventObserver observer;
  void* observerContext;
  // The engine's random-wave seed at every reset: the clock's, unless a host
  // fixed it with setSeed.
  uint32_t seed;
  int32_t seedFixed;
  // Host settings the engine is given again at every reset: the runner its
  // blocks are split over (run null: the calling thread only) and the meter
  // mode.
  TaskRunner taskRunner;
  int32_t meterMode;

  SynthEngine* engine() { return reinterpret_cast<SynthEngine*>(engineStorage); }
};

// Reader and sequencer. The player's parse is that of its view
// (format/module_reader.h).
bool parse(TunePlayer& player, const uint8_t* module);
void reset(TunePlayer& player);
void tick(TunePlayer& player);
// Frames from currentTime to nextEventTime by the player's time arithmetic.
uint32_t framesToNextEvent(TunePlayer& player);

// Every later reset seeds the engine with `seed` instead of the clock, so that
// two renders of one module give the same samples.
void setSeed(TunePlayer& player, uint32_t seed);
// From now on and at every reset (null: none). An offline host's; the
// real-time output keeps to its one thread.
void setTaskRunner(TunePlayer& player, const TaskRunner* runner);
// kMeterPeak (the default), kMeterMeanSquare or kMeterOff, likewise.
void setMeterMode(TunePlayer& player, int32_t mode);

// Transport. open refuses a rate the engine does not take (sampleRateSupported).
bool open(TunePlayer& player, const uint8_t* module, int32_t sampleRate);
void play(TunePlayer& player, int32_t position);
bool isPlaying(const TunePlayer& player);
void stop(TunePlayer& player, int32_t fadeTime);
void close(TunePlayer& player);
void render(TunePlayer& player, float* output, uint32_t frames, bool add);

// Walks to the next instant without rendering audio: the frames up to it are
// counted in framesPlayed, then it ticks as render would. For tools that list
// the event stream; only while Playing.
void skipToNextInstant(TunePlayer& player);

}  // namespace orvo
