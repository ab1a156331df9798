// The tune player: module view, sequencer clock and cursors, event buffer and
// fade, with the synthesizer record at its start.
#pragma once

#include <cstdint>

#include "synth/engine/synth_engine.h"
#include "synth/units/constants.h"

namespace orvo {

enum class PlayerState : int32_t { Stopped = 0, Finished = 1, Playing = 2 };

struct ListCursor {
  uint32_t position;  // index of the next record's plane-0 byte within the list
  uint32_t index;     // records consumed
  uint32_t nextTime;  // tick of the next record
  uint8_t running[2]; // running value bytes
};

struct ChannelView {
  uint32_t counts[11];         // notes, programs, pitch bends, controllers 1..7
  const uint8_t* lists[11];
};

struct TuneModule {
  uint32_t ticksPerBeat;
  uint32_t ticksPerBeatScaled;  // ticksPerBeat * 10000
  uint32_t songLength;
  uint32_t globalEventCount;
  const uint8_t* globalEvents;
  ChannelView channels[kChannelCount];
  const uint8_t* globalParams;
  const uint8_t* patchMap;
  const uint8_t* speechBlock;
  const char* speechTexts[kSpeechTextSlots];
};

struct TunePlayer {
  alignas(64) unsigned char engineStorage[kEngineStorageBytes];
  int32_t timeUnitsPerSecond;
  int32_t opened;
  TuneModule module;
  PlayerState state;
  uint32_t currentTime;
  uint32_t nextEventTime;
  uint32_t globalPosition;
  uint32_t globalNextTime;
  uint32_t globalIndex;
  uint32_t samplesPerBeatScaled;
  int32_t timeSignature[3];
  ListCursor cursors[kChannelCount][11];
  uint32_t framesToEvent;
  uint32_t fractionAccumulator;
  int32_t sampleRate;
  uint8_t eventBuffer[kEventBufferBytes];
  float fadeGain;
  float fadeStep;

  SynthEngine* engine() { return reinterpret_cast<SynthEngine*>(engineStorage); }
};

bool parse(TunePlayer& player, const uint8_t* module);
void reset(TunePlayer& player);
void tick(TunePlayer& player);
// Frames from currentTime to nextEventTime by the player's time arithmetic.
uint32_t framesToNextEvent(TunePlayer& player);

bool open(TunePlayer& player, const uint8_t* module, int32_t sampleRate);
void play(TunePlayer& player, int32_t position);
bool isPlaying(const TunePlayer& player);
void stop(TunePlayer& player, int32_t fadeTime);
void close(TunePlayer& player);
void render(TunePlayer& player, float* output, uint32_t frames, bool add);

}  // namespace orvo
