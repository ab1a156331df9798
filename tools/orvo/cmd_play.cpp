// The 'play' subcommand: plays a module through the output stream without a
// window and shows in the terminal where the tune is, how loud the mix and
// each sounding channel are, the voices in use and the render's share of
// real time. q or Ctrl+C fades out over 100 ms and ends with exit code 0.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/front_interface.h"
#include "orvo/commands.h"
#include "orvo/module_file.h"
#include "player/tune_player.h"

namespace orvo::tool {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kStopFadeMs = 100;
constexpr auto kRefresh = std::chrono::milliseconds(100);
// What is still in the ring when the fade ends plays out before the close.
constexpr auto kRingLatency = std::chrono::milliseconds(1000 * kOutputRingFrames / kOutputSampleRate + 30);
constexpr auto kLongestFade = std::chrono::seconds(2);
constexpr float kQuietLevel = 1.0e-4f;
constexpr int kBarWidth = 40;
constexpr int kMeterWidth = 24;
constexpr float kMeterFloorDb = -60.0f;

TunePlayer scout;  // walks the module once to find its length

uint64_t nowNanos() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

volatile std::sig_atomic_t interrupted = 0;
void onSignal(int) { interrupted = 1; }

uint64_t tuneFrames(const uint8_t* module) {
  scout.timeUnitsPerSecond = 1000;
  scout.opened = 0;
  if (!open(scout, module, kToolSampleRate)) return 0;
  play(scout, 0);
  while (scout.state == PlayerState::Playing) skipToNextInstant(scout);
  const uint64_t frames = scout.framesPlayed;
  close(scout);
  return frames;
}

// Keys without Enter and without echo while playing, when stdin is a terminal.
class RawKeys {
 public:
  RawKeys() {
    if (isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &saved_) == 0) {
      termios raw = saved_;
      raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
      raw.c_cc[VMIN] = 0;
      raw.c_cc[VTIME] = 0;
      active_ = tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0;
    }
  }
  ~RawKeys() {
    if (active_) tcsetattr(STDIN_FILENO, TCSANOW, &saved_);
  }
  RawKeys(const RawKeys&) = delete;
  RawKeys& operator=(const RawKeys&) = delete;

  // True when q was typed (or stdin ended after one).
  bool quitRequested() {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    while (!ended_ && poll(&input, 1, 0) > 0 && (input.revents & (POLLIN | POLLHUP)) != 0) {
      char key = 0;
      const ssize_t got = read(STDIN_FILENO, &key, 1);
      if (got <= 0) {
        ended_ = true;  // a closed stdin is no request
        break;
      }
      if (key == 'q' || key == 'Q') return true;
    }
    return false;
  }

 private:
  termios saved_{};
  bool active_ = false;
  bool ended_ = false;
};

float toDb(float level) {
  if (!(level > 0.0f)) return kMeterFloorDb;
  const float db = 20.0f * std::log10(level);
  return db < kMeterFloorDb ? kMeterFloorDb : db;
}

std::string bar(double fraction, int width, char full) {
  if (fraction < 0.0) fraction = 0.0;
  if (fraction > 1.0) fraction = 1.0;
  const int filled = static_cast<int>(fraction * width + 0.5);
  return std::string(static_cast<size_t>(filled), full) + std::string(static_cast<size_t>(width - filled), '.');
}

std::string meter(float left, float right) {
  const float db = toDb(left > right ? left : right);
  char text[96];
  std::snprintf(text, sizeof text, "%s %6.1f dB", bar((db - kMeterFloorDb) / -kMeterFloorDb, kMeterWidth, '|').c_str(),
                static_cast<double>(db));
  return text;
}

std::string clock(double seconds) {
  const int whole = static_cast<int>(seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%d:%02d", whole / 60, whole % 60);
  return text;
}

class Display {
 public:
  explicit Display(std::string name, uint64_t lengthFrames)
      : name_(std::move(name)), length_(lengthFrames), terminal_(isatty(STDOUT_FILENO) != 0) {}

  void show(const PlayerSnapshot& s, double renderShare, bool stopping) {
    std::vector<std::string> lines;
    const double at = static_cast<double>(s.framesPlayed) / kToolSampleRate;
    const double total = static_cast<double>(length_) / kToolSampleRate;
    char text[256];
    std::snprintf(text, sizeof text, "%s  [%s] %s / %s", name_.c_str(),
                  bar(length_ > 0 ? at / total : 1.0, kBarWidth, '#').c_str(), clock(at).c_str(),
                  clock(total).c_str());
    lines.emplace_back(text);
    std::snprintf(text, sizeof text, "mix         %s", meter(s.mainMeter[0], s.mainMeter[1]).c_str());
    lines.emplace_back(text);
    for (int c = 0; c < kChannelCount; ++c) {
      const float* level = s.channelMeters[c];
      if (s.voiceCounts[c] == 0 && !(level[0] > kQuietLevel || level[1] > kQuietLevel)) continue;
      std::snprintf(text, sizeof text, "channel %2d  %s  %2d voices", c, meter(level[0], level[1]).c_str(),
                    s.voiceCounts[c]);
      lines.emplace_back(text);
    }
    std::snprintf(text, sizeof text, "voices %d of %d   render %.1f%% of real time   %s", s.voiceCounts[kChannelCount],
                  kVoiceCount, renderShare * 100.0,
                  stopping ? "stopping" : s.state == PlayerState::Playing ? "q or Ctrl+C stops" : "tune ended");
    lines.emplace_back(text);

    if (terminal_) {
      if (shown_ > 0) std::printf("\033[%dA", shown_);
      for (const std::string& line : lines) std::printf("\r\033[K%s\n", line.c_str());
      std::printf("\033[J");
      shown_ = static_cast<int>(lines.size());
    } else {
      // Not a terminal: one summary line a second.
      if (Clock::now() < nextPlain_) return;
      nextPlain_ = Clock::now() + std::chrono::seconds(1);
      std::printf("%s | %s\n", lines.front().c_str(), lines.back().c_str());
    }
    std::fflush(stdout);
  }

 private:
  std::string name_;
  uint64_t length_;
  bool terminal_;
  int shown_ = 0;
  Clock::time_point nextPlain_{};
};

int playModule(const ModuleArgument& argument) {
  std::vector<uint8_t> bytes;
  if (!loadModule(argument, bytes)) return 1;
  const uint64_t length = tuneFrames(bytes.data());

  // The player is ready before the stream starts pulling from it.
  soundSetRenderClock(nowNanos);
  const bool streaming = soundStart(bytes.data(), nullptr) != 0;
  if (soundPlayer().opened == 0) {
    soundClose();
    std::fprintf(stderr, "%s: the player does not accept this module\n", argument.name().c_str());
    return 1;
  }
  if (!streaming) {
    soundClose();
    std::fprintf(stderr, "orvo play: no audio device could be opened\n");
    return 1;
  }
  soundPlay();

  interrupted = 0;
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  RawKeys keys;
  Display display(argument.name(), length);

  bool stopping = false;
  Clock::time_point stoppedAt{};
  uint64_t lastNanos = 0;
  uint64_t lastFrames = 0;
  double share = 0.0;
  for (;;) {
    std::this_thread::sleep_for(kRefresh);
    const PlayerSnapshot s = soundSnapshot();
    if (s.renderedFrames > lastFrames) {
      share = static_cast<double>(s.renderNanos - lastNanos) * 1e-9 /
              (static_cast<double>(s.renderedFrames - lastFrames) / kToolSampleRate);
    }
    lastNanos = s.renderNanos;
    lastFrames = s.renderedFrames;

    if (!stopping && (interrupted != 0 || keys.quitRequested())) {
      stopping = true;
      stoppedAt = Clock::now();
      soundStop(kStopFadeMs);
    }
    display.show(s, share, stopping);

    if (stopping) {
      // A device that stopped pulling never finishes the fade.
      if (soundPlayer().state == PlayerState::Stopped || Clock::now() - stoppedAt > kLongestFade) break;
      continue;
    }
    if (s.ended) break;
  }
  // Let the ring play what it holds, the end of the fade included.
  std::this_thread::sleep_for(kRingLatency);
  soundClose();
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  return 0;
}

}  // namespace

void registerPlay(CLI::App& app, int& exitCode) {
  auto* cmd = app.add_subcommand("play", "play a module through the audio device, with levels in the terminal");
  static ModuleArgument module;
  addModuleArgument(cmd, module);
  cmd->callback([&exitCode] { exitCode = playModule(module); });
}

}  // namespace orvo::tool
