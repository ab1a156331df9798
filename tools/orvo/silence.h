// Solo and mute for `orvo render` and `orvo play`: the notes of silenced
// channels become note-offs, so that those channels never sound while every
// other event (programs, controllers, tempo) stays as it was.
#pragma once

#include <cstdint>
#include <vector>

#include "format/layout.h"

namespace orvo::tool {

// Every note record of a silenced channel becomes a note-off: its velocity
// steps (the fifth plane of the note list) are all set to 0.
void silenceChannels(std::vector<uint8_t>& bytes, const bool silenced[kChannelCount]);

// Which channels solo and mute silence: with any solo channel every other
// one is silenced; muted channels are silenced in any case.
void silencedChannels(const bool solo[kChannelCount], const bool mute[kChannelCount], bool silenced[kChannelCount]);

}  // namespace orvo::tool
