// FileWatch over Linux inotify: one watch per folder, events filtered by the
// file names asked for.
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>

#include "orvo/file_watch.h"

namespace orvo::tool {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Writing in place shows up as modify and close-write, a rename over the file as moved-to.
// Deleting a file or changing its attributes counts as a change too.
constexpr uint32_t kEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE | IN_MODIFY | IN_DELETE | IN_ATTRIB;

class InotifyWatch final : public FileWatch {
 public:
  ~InotifyWatch() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // A second call replaces the first: closing the descriptor drops all its watches, and a change
  // not yet reported is forgotten.
  bool watch(const std::vector<std::string>& files) override {
    if (fd_ >= 0) ::close(fd_);
    folders_.clear();
    pending_ = false;
    fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return false;
    for (const std::string& file : files) {
      // Made absolute first, since a bare name such as "a.mid" has an empty parent path and would
      // leave no folder to watch.
      const fs::path path = fs::absolute(file).lexically_normal();
      const fs::path folder = path.parent_path();
      const int wd = inotify_add_watch(fd_, folder.c_str(), kEvents);
      if (wd < 0) return false;
      // inotify returns the same descriptor for a folder it already watches, so two files in one
      // folder share an entry holding both names.
      folders_[wd].push_back(path.filename().string());
    }
    return true;
  }

  bool changed(int quietMs) override {
    if (fd_ < 0) return false;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t got = read(fd_, buffer, sizeof buffer);
      // The descriptor is non-blocking: an empty queue gives -1 here, which ends the draining
      // instead of waiting.
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        // Events vary in length, as the name follows the header. Stepping on before the
        // `continue`s below keeps a skipped event from being read again forever.
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        // An event about the folder itself carries no name.
        if (event->len == 0) continue;
        const auto names = folders_.find(event->wd);
        if (names == folders_.end()) continue;
        for (const std::string& name : names->second) {
          if (name == event->name) {
            pending_ = true;
            // The time of reading, not of the change, so the quiet span depends on how often this
            // is polled. With quietMs 200 and events read at 0 and 150 ms, the first true comes at
            // 350 ms or later.
            last_ = Clock::now();
          }
        }
      }
    }
    if (!pending_ || Clock::now() - last_ < std::chrono::milliseconds(quietMs)) return false;
    pending_ = false;
    return true;
  }

 private:
  int fd_ = -1;
  std::map<int, std::vector<std::string>> folders_;
  bool pending_ = false;
  // Means something only while `pending_` is set.
  Clock::time_point last_{};
};

}  // namespace

std::unique_ptr<FileWatch> makeFileWatch() { return std::make_unique<InotifyWatch>(); }

}  // namespace orvo::tool
