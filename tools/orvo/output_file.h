// Writing one output file of the tool so that it appears whole or not at all.
//
// The data goes to a temporary file in the output's own folder; `commit`
// flushes it to the disk (fsync), renames it over the output and flushes the
// folder. Until then the old file, if any, is untouched: a failed write, a
// full disk or an interrupt leaves it as it was and no partial file beside
// it. While a temporary exists, SIGINT and SIGTERM remove it, say so on
// stderr and end the process with 128 + the signal's number (130 for
// Ctrl+C).
//
// `open` refuses an output that is a directory or the same file (device and
// inode) as one of the command's inputs. An existing output that is not a
// regular file (/dev/null, a FIFO) is written directly, as nothing can be
// renamed over it. A symbolic link is followed: its target is replaced.
//
//   OutputFile out;
//   if (!out.open(path, {inputPath}, error) || !out.write(data, size, error) ||
//       !out.commit(error)) { report error; }
//
// Destroying an OutputFile that was not committed removes the temporary.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orvo::tool {

class OutputFile {
 public:
  OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Creates the temporary for `path`. False: `error` holds "PATH: message".
  bool open(const std::string& path, const std::vector<std::string>& inputs, std::string& error);
  // The descriptor to write to (for a library that writes through one).
  int descriptor() const { return fd_; }
  bool write(const void* data, size_t size, std::string& error);
  // Makes the written data the output. False: the temporary is removed.
  bool commit(std::string& error);
  // Removes the temporary; the output stays as it was.
  void discard();

 private:
  bool fail(const std::string& message, std::string& error);

  std::string path_;    // as given, for messages
  std::string target_;  // what the rename replaces (a link's target)
  std::string temp_;    // empty when writing directly
  int fd_ = -1;
  int slot_ = -1;       // in the interrupt cleanup table
};

// True when `a` and `b` name the same existing file.
bool sameFile(const std::string& a, const std::string& b);

// Writes `size` bytes to `path` through an OutputFile.
bool writeOutputFile(const std::string& path, const void* data, size_t size, const std::vector<std::string>& inputs,
                     std::string& error);

}  // namespace orvo::tool
