// Reading one input file of the tool (a module, MIDI file, bank or
// dictionary) whole into memory, with a size limit.
//
// The file is opened once and checked before anything is read: a directory,
// a device (such as /dev/zero), or a regular file larger than the limit, is
// refused at once. A pipe is read until the limit is passed and then
// refused, so that no input can make the tool read without end. Every
// message starts with the path as given and names the system's reason; where
// the path was not found it also says which absolute path was looked for.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvo::tool {

// The largest input file the tool reads: far above any real tune, MIDI file,
// bank or pronouncing dictionary, far below what would strain the machine.
inline constexpr uint64_t kInputLimitBytes = uint64_t{64} << 20;

// Reads the file at `path` into `bytes`. False: `error` holds one line
// "PATH: message" (without a newline) and `bytes` is empty. `what` names the
// kind of file in the messages ("module", "MIDI file", ...).
bool readInputFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error,
                   const char* what = "file", uint64_t limit = kInputLimitBytes);

// The same into a string (for text formats).
bool readInputText(const std::string& path, std::string& text, std::string& error, const char* what = "file",
                   uint64_t limit = kInputLimitBytes);

// "64 MiB", "512 KiB" or "100 bytes": a limit as the messages give it.
std::string describeSize(uint64_t bytes);

}  // namespace orvo::tool
