// Bounded reading of the tool's input files.
#include "orvo/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace orvo::tool {

namespace {

constexpr size_t kReadChunk = size_t{1} << 16;

// The absolute, normalised form of a path that was not found, so that a
// message says where the tool looked (a relative path from a bank is easy to
// misplace).
std::string lookedFor(const std::string& path) {
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(path, ec);
  if (ec) return path;
  return p.lexically_normal().string();
}

bool fail(const std::string& path, const std::string& message, std::string& error) {
  error = path + ": " + message;
  return false;
}

// Reads the open descriptor into `out` (bytes or a string).
template <typename Buffer>
bool readAll(int fd, const std::string& path, Buffer& out, std::string& error, const char* what,
             uint64_t limit) {
  struct stat st{};
  if (fstat(fd, &st) != 0) return fail(path, std::string("cannot read the ") + what + ": " + std::strerror(errno), error);
  if (S_ISDIR(st.st_mode)) return fail(path, std::string("is a directory, not a ") + what, error);
  // A device (/dev/zero, a terminal, a disk) holds no file; a pipe is read.
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return fail(path, std::string("is a device, not a ") + what, error);
  const std::string tooLarge = std::string("the ") + what + " is larger than the limit of " + describeSize(limit);
  if (S_ISREG(st.st_mode)) {
    if (static_cast<uint64_t>(st.st_size) > limit) return fail(path, tooLarge, error);
    out.reserve(static_cast<size_t>(st.st_size));
  }
  // Read until the end, or one byte past the limit (a file can grow, and a
  // device or pipe has no size).
  for (;;) {
    const size_t have = out.size();
    const uint64_t room = limit + 1 - have;
    const size_t want = room < kReadChunk ? static_cast<size_t>(room) : kReadChunk;
    // Grow by doubling, up to the limit and its one extra byte at most.
    if (out.capacity() < have + want) {
      uint64_t capacity = std::max<uint64_t>(2 * out.capacity(), have + want);
      if (capacity >= limit) capacity = limit + 1;
      out.reserve(static_cast<size_t>(capacity));
    }
    out.resize(have + want);
    ssize_t got = read(fd, out.data() + have, want);
    if (got < 0 && errno == EINTR) {
      out.resize(have);
      continue;
    }
    if (got < 0) {
      const int reason = errno;
      out.clear();
      return fail(path, std::string("cannot read the ") + what + ": " + std::strerror(reason), error);
    }
    out.resize(have + static_cast<size_t>(got));
    if (got == 0) return true;
    if (out.size() > limit) {
      out.clear();
      return fail(path, tooLarge, error);
    }
  }
}

template <typename Buffer>
bool readPath(const std::string& path, Buffer& out, std::string& error, const char* what, uint64_t limit) {
  out.clear();
  if (path.empty()) return fail("(empty path)", std::string("no ") + what + " named", error);
  // O_NONBLOCK keeps a FIFO without a writer from blocking the open; it is
  // cleared again below so that reading waits for data as usual.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    const int reason = errno;
    std::string message = std::string("cannot open the ") + what + ": " + std::strerror(reason);
    if (reason == ENOENT || reason == ENOTDIR) {
      const std::string resolved = lookedFor(path);
      if (resolved != path) message += " (looked for " + resolved + ")";
    }
    return fail(path, message, error);
  }
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  const bool ok = readAll(fd, path, out, error, what, limit);
  ::close(fd);
  return ok;
}

}  // namespace

std::string describeSize(uint64_t bytes) {
  if (bytes >= (uint64_t{1} << 20) && bytes % (uint64_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  if (bytes >= (uint64_t{1} << 10) && bytes % (uint64_t{1} << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

bool readInputFile(const std::string& path, std::vector<uint8_t>& bytes, std::string& error, const char* what,
                   uint64_t limit) {
  return readPath(path, bytes, error, what, limit);
}

bool readInputText(const std::string& path, std::string& text, std::string& error, const char* what,
                   uint64_t limit) {
  return readPath(path, text, error, what, limit);
}

}  // namespace orvo::tool
