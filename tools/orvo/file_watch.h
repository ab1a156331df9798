// Noticing that files changed on disk, for `orvo play --watch`. Editors save
// in place, or write a new file and rename it over the old one, often in
// several writes; all of that is one change once the files have been quiet
// for a moment.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace orvo::tool {

class FileWatch {
 public:
  virtual ~FileWatch() = default;
  // Watches these files (by their folders, so that a rename over one is
  // seen). False: watching is not possible here.
  virtual bool watch(const std::vector<std::string>& files) = 0;
  // True once after each change that has been followed by `quietMs` without
  // another one. Never blocks.
  virtual bool changed(int quietMs) = 0;
};

std::unique_ptr<FileWatch> makeFileWatch();

}  // namespace orvo::tool
