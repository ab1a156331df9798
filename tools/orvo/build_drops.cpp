/*
 * Gathers the events a build leaves out under their track and kind, keeping the first in full and
 * counting the rest; flush() then writes a line per entry, ordered by track and kind.
 */
#include "orvo/build_drops.h"

namespace orvo::tool {

std::string DropLog::where(const Placed& p) const {
  return "track " + std::to_string(p.track) + ", tick " + std::to_string(p.fileTick) + " (" +
         secondsText(clock_.seconds(p.fileTick)) + "): " + describeEvent(*p.event);
}

// `reason` is kept as a bare pointer and must last until flush().
void DropLog::add(std::string kind, const Placed& p, const char* reason) {
  auto [it, fresh] = entries_.try_emplace({p.track, std::move(kind)}, Entry{p, reason, 0});
  if (!fresh) ++it->second.more;
}

void DropLog::flush(const std::string& midiName, std::vector<std::string>& warnings) const {
  for (const auto& [key, entry] : entries_) {
    std::string line = midiName + ": " + where(entry.first) + " " + entry.reason;
    if (entry.more) line += " (and " + std::to_string(entry.more) + " more like it in this track)";
    warnings.push_back(line);
  }
}

}  // namespace orvo::tool
