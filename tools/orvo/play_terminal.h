// The terminal under `orvo play`: keys without Enter or echo while it plays,
// and the terminal's settings put back on every way out — a normal end, q,
// Ctrl+C, SIGTERM or SIGHUP (which only raise a flag here), and a crash
// (restored in the handler, then the signal goes on).
#pragma once

#include <csignal>

namespace orvo::tool {

enum class Key {
  None,
  Quit,
  Pause,      // space
  Back,       // left: 5 s
  Forward,    // right: 5 s
  BackFar,    // down: 30 s
  ForwardFar, // up: 30 s
  Loop,       // l
  SoloMode,   // s: the channel keys solo
  MuteMode,   // m: the channel keys mute
  Channel,    // 0-9 for channels 0 to 9, shifted ) ! @ # $ % for 10 to 15
};

struct KeyPress {
  Key key = Key::None;
  int channel = -1;
};

// Decodes the bytes a terminal sends for one key; `used` is how many were
// taken (0 when the bytes so far are the start of a longer sequence).
KeyPress decodeKey(const char* bytes, int count, int& used);

class PlayTerminal {
 public:
  PlayTerminal();
  ~PlayTerminal();
  PlayTerminal(const PlayTerminal&) = delete;
  PlayTerminal& operator=(const PlayTerminal&) = delete;

  // The next key typed, or Key::None.
  KeyPress nextKey();
  // A signal asked the program to end.
  static bool interrupted();

 private:
  char pending_[16] = {};
  int count_ = 0;
  bool ended_ = false;
};

}  // namespace orvo::tool
