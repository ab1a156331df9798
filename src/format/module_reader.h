// Reading a tune module into its view (TuneModule). Both readers walk the
// file the same way: header, global events, the 16 channel blocks, the
// global parameter block (at most 16,384 bytes), the patch map (at most
// 1,048,576 bytes) and the speech block (read when its size is 1..8191).
//
// `parse` is the reader of the compiled-in module: it trusts the counts and
// offsets and checks only the two block limits. `readModule` is the reader
// of a file from outside: every count, list, block and offset is checked
// against the file's size as it is read, and so are the patch map (offset
// table, every patch inside the map, every parameter byte within the range
// the engine reads) and the speech texts (inside the block, zero-ended).
//
// Both fill every field and every speech-text slot, so a view reused for a
// second module never points into the first: slots past the module's text
// count are null (no text), and a module without a speech block gets the
// blank text " " in all of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "format/module_view.h"

namespace orvo {

// False when a block is over its limit (the view is then not to be used).
bool parse(TuneModule& view, const uint8_t* module);

// False with `error` naming the place and the fault (without the file
// name), e.g. "channel 3 notes: 1024 records need 5120 bytes at offset 812,
// but the file ends at 4000". The checks that need the sequencer's time
// arithmetic (played values, record times, gaps, instant sizes) are the
// validator's (player/module_validator.h), which runs this reader first.
bool readModule(TuneModule& view, const uint8_t* data, size_t size, std::string& error);

}  // namespace orvo
