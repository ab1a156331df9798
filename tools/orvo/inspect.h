// What `orvo info` and `orvo events` print, as functions over validated
// module bytes, so that tests can call them without the command line.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

namespace orvo::tool {

// The summary of `orvo info`: readable text, or one JSON object.
void writeInfo(const std::vector<uint8_t>& module, int32_t sampleRate, bool json, std::ostream& out);

// One line per tick from play (0) until the player is finished:
// "FRAME TICK BYTES", bytes in lowercase two-digit hex ending with fd.
void writeEvents(const std::vector<uint8_t>& module, int32_t sampleRate, std::ostream& out);

}  // namespace orvo::tool
