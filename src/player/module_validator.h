// Checks a module file from outside as it is read: the checked reader
// (format/module_reader.h: every count, list, block, offset and parameter
// byte inside the file and its range), then a dry run of the sequencer
// (every selected program backed by a patch, played values below 128,
// record times below 0xFFFFFFFF, each gap's frame count within 32 bits,
// each instant's messages within the event buffer).
//
// This is the one rule for what a module may hold: tools that write modules
// ask it rather than count for themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "format/module_view.h"

namespace orvo {

// True when the module can be handed to the player at `sampleRate`.
// Otherwise `error` holds one line naming the place and the fault (without
// the file name), e.g.
// "channel 3 notes: 1024 records need 5120 bytes at offset 812, but the file ends at 4000".
bool validateModule(const uint8_t* data, size_t size, std::string& error,
                    int32_t sampleRate = 44100);

// The same, handing back the view the checked reader filled (valid only
// when true is returned; it points into `data`).
bool validateModule(const uint8_t* data, size_t size, TuneModule& view, std::string& error,
                    int32_t sampleRate = 44100);

}  // namespace orvo
