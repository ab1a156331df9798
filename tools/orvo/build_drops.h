// What a build leaves out of a MIDI file, said once per kind of event and
// track: the first one named by track, tick, seconds and event, the rest
// counted. Lines are made only when flushed.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "orvo/build_clock.h"

namespace orvo::tool {

class DropLog {
 public:
  explicit DropLog(const FileClock& clock) : clock_(clock) {}

  // "track T, tick N (S s): EVENT"
  std::string where(const Placed& p) const;
  void add(std::string kind, const Placed& p, const char* reason);
  void flush(const std::string& midiName, std::vector<std::string>& warnings) const;

 private:
  struct Entry {
    Placed first;
    const char* reason;
    uint32_t more;
  };
  const FileClock& clock_;
  std::map<std::pair<uint32_t, std::string>, Entry> entries_;
};

}  // namespace orvo::tool
