// Atomic output files and their cleanup on an interrupt.
#include "orvo/output_file.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace orvo::tool {

namespace {

namespace fs = std::filesystem;

// Temporaries that an interrupt must remove. The handler may only use what
// is safe in a signal handler, so the paths and messages are kept ready in
// fixed arrays.
constexpr int kCleanupSlots = 8;
constexpr size_t kCleanupPath = PATH_MAX + 1;
constexpr size_t kCleanupMessage = PATH_MAX + 64;

// One temporary as the signal handler sees it. The path and message are filled in before `active`
// turns true, so a handler that finds the flag set can use both.
struct CleanupSlot {
  std::atomic<bool> active{false};
  char temp[kCleanupPath];
  char message[kCleanupMessage];
  size_t messageLength;
};

CleanupSlot cleanupSlots[kCleanupSlots];
// Claims outstanding: the handlers go in with the first and the previous ones come back with the
// last.
int activeSlots = 0;
struct sigaction previousInt, previousTerm;

// Keeps to unlink, write and _exit, which POSIX permits in a handler. _exit skips destructors and
// atexit functions, so the temporaries have to be removed here. SIGTERM is 15, giving exit status
// 143.
extern "C" void onInterrupt(int signal) {
  for (CleanupSlot& slot : cleanupSlots) {
    if (!slot.active.load()) continue;
    ::unlink(slot.temp);
    ssize_t ignored = ::write(STDERR_FILENO, slot.message, slot.messageLength);
    (void)ignored;
  }
  ::_exit(128 + signal);
}

int claimSlot(const std::string& temp, const std::string& path) {
  const std::string message = "orvo: interrupted; " + path + " was not written\n";
  // Too long for the fixed arrays, terminator included. The caller then carries on with slot -1,
  // which means no cleanup on an interrupt.
  if (temp.size() >= kCleanupPath || message.size() >= kCleanupMessage) return -1;
  for (int i = 0; i < kCleanupSlots; ++i) {
    CleanupSlot& slot = cleanupSlots[i];
    if (slot.active.load()) continue;
    std::memcpy(slot.temp, temp.c_str(), temp.size() + 1);
    std::memcpy(slot.message, message.data(), message.size());
    slot.messageLength = message.size();
    // Only the first claim saves the previous handlers; a second save would record onInterrupt
    // itself and the originals would be lost.
    if (activeSlots++ == 0) {
      struct sigaction action{};
      action.sa_handler = onInterrupt;
      sigemptyset(&action.sa_mask);
      sigaction(SIGINT, &action, &previousInt);
      sigaction(SIGTERM, &action, &previousTerm);
    }
    slot.active.store(true);
    return i;
  }
  return -1;
}

// A negative index is a file without a slot, so `discard` can call this at any time.
void releaseSlot(int i) {
  if (i < 0) return;
  cleanupSlots[i].active.store(false);
  if (--activeSlots == 0) {
    sigaction(SIGINT, &previousInt, nullptr);
    sigaction(SIGTERM, &previousTerm, nullptr);
  }
}

std::string reason() { return std::strerror(errno); }

// The mode a new file gets: what open(2) would give it under the umask.
mode_t newFileMode() {
  // The umask can only be read by setting another, hence the set and restore. With a mask of 022
  // the result is 0644.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

// A rename changes the folder, which needs its own fsync to survive a power loss. Failures are
// ignored because the file has already been replaced by then.
void syncFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa{}, sb{};
  // A path that cannot be examined, such as an output that does not exist yet, counts as
  // different.
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

OutputFile::~OutputFile() { discard(); }

// Callers build the message, errno text included, before this runs, so the close and unlink in
// `discard` cannot change the reported reason.
bool OutputFile::fail(const std::string& message, std::string& error) {
  error = path_ + ": " + message;
  discard();
  return false;
}

bool OutputFile::open(const std::string& path, const std::vector<std::string>& inputs, std::string& error) {
  discard();
  path_ = path;
  target_ = path;
  if (path.empty()) {
    error = "(empty path): no output file named";
    return false;
  }
  for (const std::string& input : inputs)
    if (!input.empty() && sameFile(path, input)) {
      error = path + ": is also an input of this command (" + input + "); write the output to another file";
      return false;
    }

  struct stat st{};
  mode_t mode = newFileMode();
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return fail("is a directory; give a file name for the output", error);
    if (!S_ISREG(st.st_mode)) {
      // A device or FIFO: written in place, there is nothing to rename.
      fd_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd_ < 0) return fail("cannot open for writing: " + reason(), error);
      return true;
    }
    // The rename puts a new inode in place of the old file, so the old permission bits are carried
    // over to the temporary.
    mode = st.st_mode & 07777;
    std::error_code ec;
    // Renaming over a symbolic link would replace the link itself. The resolved path also decides
    // the folder in which the temporary is made.
    const fs::path resolved = fs::canonical(path, ec);
    if (!ec) target_ = resolved.string();
  }

  const fs::path target(target_);
  const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
  const std::string name = target.filename().string();
  if (name.empty() || name == "." || name == "..") return fail("is a directory; give a file name for the output", error);
  // In the target's own folder because rename cannot cross file systems. mkostemp overwrites the
  // six X's in the string, so afterwards `pattern` is the real name.
  std::string pattern = (folder / ("." + name + ".tmp-XXXXXX")).string();
  fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd_ < 0) {
    const std::string why = reason();
    return fail("cannot create a file in " + folder.string() + ": " + why, error);
  }
  temp_ = pattern;
  ::fchmod(fd_, mode);
  slot_ = claimSlot(temp_, path_);
  return true;
}

bool OutputFile::write(const void* data, size_t size, std::string& error) {
  if (fd_ < 0) return fail("is not open for writing", error);
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd_, p, size);
    // A signal came before any byte was written, so the same bytes are tried again. A short write
    // only moves `p` on and the loop sends the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("writing failed: " + reason(), error);
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool OutputFile::commit(std::string& error) {
  if (fd_ < 0) return fail("is not open for writing", error);
  if (temp_.empty()) {
    // Written in place: only the close can still fail.
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail("writing failed: " + reason(), error);
    return true;
  }
  // The data must be on the disk before the rename, or a crash could leave the new name pointing
  // at incomplete contents.
  if (::fsync(fd_) != 0) return fail("writing failed: " + reason(), error);
  const int fd = fd_;
  // Cleared before the close, so that `fail` and its `discard` do not close the same number twice.
  fd_ = -1;
  if (::close(fd) != 0) return fail("writing failed: " + reason(), error);
  if (::rename(temp_.c_str(), target_.c_str()) != 0) return fail("cannot replace the file: " + reason(), error);
  // The temporary's name no longer exists after the rename; an empty temp_ keeps a later `discard`
  // from unlinking it.
  temp_.clear();
  releaseSlot(slot_);
  slot_ = -1;
  const fs::path target(target_);
  syncFolder(target.has_parent_path() ? target.parent_path().string() : std::string("."));
  return true;
}

// Leaves each member in its empty state, so repeated calls, including the destructor's after a
// commit, do nothing.
void OutputFile::discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
  releaseSlot(slot_);
  slot_ = -1;
}

bool writeOutputFile(const std::string& path, const void* data, size_t size, const std::vector<std::string>& inputs,
                     std::string& error) {
  OutputFile out;
  // Stops at the first step that fails, which has already filled in `error`.
  return out.open(path, inputs, error) && out.write(data, size, error) && out.commit(error);
}

}  // namespace orvo::tool
