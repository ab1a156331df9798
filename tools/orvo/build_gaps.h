// Gaps a module cannot store: where one list of a tune would need a delta
// of 2^24 ticks or more, records that change nothing are put in between.
#pragma once

#include <string>

#include "format/module_writer.h"

namespace orvo::tool {

// A global event repeated, a controller or pitch bend repeated, a note-off
// of a note that is not sounding. Program changes (which clear
// controllers) and, on the speech channel, notes and controller 4 (which
// move the text on) have no such record: there a long gap is an error.
bool bridgeLongGaps(Tune& tune, const std::string& midiName, std::string& error);

}  // namespace orvo::tool
