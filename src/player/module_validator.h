// Checks a module file from outside before anything reads it: every count,
// list, block and offset inside the file, every selected program backed by a
// patch, and a dry run of the sequencer (played values below 128, record
// times below 0xFFFFFFFF, each gap's frame count within 32 bits, each
// instant's messages within the event buffer).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvo {

// True when the module can be handed to the player at `sampleRate`.
// Otherwise `error` holds one line naming the place and the fault (without
// the file name), e.g.
// "channel 3 notes: 1024 records need 5120 bytes at offset 812, but the file ends at 4000".
bool validateModule(const uint8_t* data, size_t size, std::string& error,
                    int32_t sampleRate = 44100);

}  // namespace orvo
