// Checks a module file from outside before anything reads it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvo {

// True when the module can be handed to the player. Otherwise `error` holds
// one line naming the place and the fault (without the file name), e.g.
// "channel 3 notes: 1024 records need 5120 bytes at offset 812, but the file ends at 4000".
bool validateModule(const uint8_t* data, size_t size, std::string& error);

}  // namespace orvo
