/*
 * Switches the terminal to unbuffered, unechoed input while a PlayTerminal lives and turns the
 * incoming bytes into key presses. The destructor, an atexit function and the crash handlers all
 * go through restoreTerminal, which acts only while raw mode is on. Stop signals merely set a
 * flag, so the playing loop has to ask interrupted() regularly. nextKey collects bytes in pending_
 * and decodeKey takes them off the front. The saved settings and flags are shared by the whole
 * process, so only one object may live at a time.
 */
#include "orvo/play_terminal.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace orvo::tool {

namespace {

volatile std::sig_atomic_t stopRequested = 0;
// Written before the handlers are installed and cleared after they are
// removed; the handlers only read it.
termios saved;
volatile std::sig_atomic_t rawActive = 0;

void restoreTerminal() {
  if (rawActive != 0) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  rawActive = 0;
}

void onStopSignal(int) { stopRequested = 1; }

void onCrash(int signal) {
  restoreTerminal();
  // With the default action back, raising the signal again ends the process by that signal, as its
  // parent expects to see.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

}  // namespace

// A positive `used` with Key::None means bytes to throw away; zero means wait for more.
KeyPress decodeKey(const char* b, int n, int& used) {
  used = 0;
  if (n <= 0) return {};
  const char c = b[0];
  if (c == '\033') {
    if (n < 2) return {};
    if (b[1] != '[' && b[1] != 'O') {
      used = 1;  // a lone escape
      return {};
    }
    if (n < 3) return {};
    used = 3;
    switch (b[2]) {
      case 'A': return {Key::ForwardFar};
      case 'B': return {Key::BackFar};
      case 'C': return {Key::Forward};
      case 'D': return {Key::Back};
      default: {
        // Some other sequence: skip it up to its final byte.
        int i = 2;
        while (i < n && (b[i] < 0x40 || b[i] > 0x7E)) ++i;
        // The final byte has not arrived yet. ESC [ 5 ~ takes four bytes, but with only the first
        // three here nothing is taken.
        if (i == n) {
          used = 0;
          return {};
        }
        used = i + 1;
        return {};
      }
    }
  }
  used = 1;
  if (c >= '0' && c <= '9') return {Key::Channel, c - '0'};
  static const char kShifted[] = ")!@#$%";
  // strchr also matches the string's terminator, so a zero byte is ruled out. '@' is at index 2
  // and gives channel 12.
  if (const char* at = std::strchr(kShifted, c); at != nullptr && c != '\0') {
    return {Key::Channel, 10 + static_cast<int>(at - kShifted)};
  }
  switch (c) {
    case 'q':
    case 'Q': return {Key::Quit};
    case ' ': return {Key::Pause};
    case 'l':
    case 'L': return {Key::Loop};
    case 's':
    case 'S': return {Key::SoloMode};
    case 'm':
    case 'M': return {Key::MuteMode};
    default: return {};
  }
}

PlayTerminal::PlayTerminal() {
  stopRequested = 0;
  if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved) == 0) {
    termios raw = saved;
    // ISIG stays as it was, so Ctrl+C can still arrive as SIGINT.
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    // With both at zero, a read returns at once even when no byte is waiting.
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) rawActive = 1;
  }
  for (int s : kStopSignals) std::signal(s, onStopSignal);
  for (int s : kCrashSignals) std::signal(s, onCrash);
  std::atexit(restoreTerminal);
}

PlayTerminal::~PlayTerminal() {
  restoreTerminal();
  for (int s : kStopSignals) std::signal(s, SIG_DFL);
  for (int s : kCrashSignals) std::signal(s, SIG_DFL);
}

bool PlayTerminal::interrupted() { return stopRequested != 0; }

KeyPress PlayTerminal::nextKey() {
  for (;;) {
    int used = 0;
    const KeyPress press = decodeKey(pending_, count_, used);
    if (used > 0) {
      std::memmove(pending_, pending_ + used, static_cast<size_t>(count_ - used));
      count_ -= used;
      if (press.key != Key::None) return press;
      continue;
    }
    if (ended_ || count_ == static_cast<int>(sizeof pending_)) {
      count_ = 0;  // an unfinished sequence that never ends
      if (ended_) return {};
    }
    pollfd input{STDIN_FILENO, POLLIN, 0};
    // The zero timeout makes this a check without waiting, so playback is not held up.
    if (poll(&input, 1, 0) <= 0 || (input.revents & (POLLIN | POLLHUP)) == 0) {
      // A lone escape with nothing after it is dropped.
      if (count_ == 1 && pending_[0] == '\033') count_ = 0;
      return {};
    }
    const ssize_t got = read(STDIN_FILENO, pending_ + count_, sizeof pending_ - static_cast<size_t>(count_));
    if (got <= 0) {
      ended_ = true;  // a closed stdin is no request
      return {};
    }
    count_ += static_cast<int>(got);
  }
}

}  // namespace orvo::tool
