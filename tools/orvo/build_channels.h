// Which engine channel each MIDI channel plays on, and the patch each
// engine channel starts with. MIDI channel n plays on engine channel
// n - 1, but engine channel 15 sings only with speech texts: with texts
// the bank's singer sings there (trading places with MIDI channel 16);
// without them MIDI channel 16 moves to a channel that no MIDI channel
// plays on. With standard controls the drum channel is split by key: each
// drum sound of the bank on a free channel of its own.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "format/module_writer.h"
#include "orvo/bank.h"

namespace orvo::tool {

struct ChannelLayout {
  std::array<int, kChannelCount> engineOf;                 // by MIDI channel
  std::array<std::vector<int>, kChannelCount> drumEngine;  // the drum channel's engine channel by key; empty: no split
  std::array<int, kChannelCount> startPatch;               // by engine channel, -1: none (standard controls only)
};

// `plays`: the MIDI channels with note-ons; `drumKeys`: the keys of the
// drum channel's note-ons. The moves and what is left silent are warned of.
ChannelLayout layChannels(const Bank& bank, const Tune& tune, const std::array<bool, kChannelCount>& plays,
                          const std::array<bool, 128>& drumKeys, const std::string& midiName,
                          std::vector<std::string>& warnings);

}  // namespace orvo::tool
