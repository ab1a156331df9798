// The parsed view of a tune module: where each list and block lies inside
// the module bytes, which stay the caller's and are never copied. The player
// keeps one inside TunePlayer and plays from it.
#pragma once

#include <cstdint>

#include "format/layout.h"

namespace orvo {

struct ChannelView {
  uint32_t counts[kListsPerChannel];  // notes, programs, pitch bends, controllers 1..7
  const uint8_t* lists[kListsPerChannel];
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
  const uint8_t* speechBlock;  // null when the module carries none
  const char* speechTexts[kSpeechTextSlots];
};

inline constexpr uint32_t kTicksPerBeatScale = 10000;

}  // namespace orvo
