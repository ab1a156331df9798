// The 'play' subcommand: plays a module through the front interface without
// a window, as a player a musician keeps open while working on a tune. The
// terminal shows the position in seconds and in bars and beats, how loud the
// mix and each sounding channel are (with a clip mark held for a second
// after anything above 0 dBFS), the voices in use and the render's share of
// real time. Keys: space pauses, left/right seek 5 s, down/up 30 s, l sets
// loop marks, 0-9 and ) ! @ # $ % (shifted 0-5) mute channels 0-15, or solo
// them after s (m goes back to muting), q or Ctrl+C fades out over 100 ms
// and ends with exit code 0. MODULE may be a patch bank (TUNE.toml) or a MIDI
// file (with the starter bank), built as `orvo build` builds them; with --watch the bank and its MIDI file
// (or the module file) are rebuilt when they change, and the new sound
// carries on at the same position; a build error is shown and the old tune
// plays on. A rebuild, a solo or a mute fades the old sound out and the new
// one in over 20 ms each.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/front_interface.h"
#include "orvo/build_tune.h"
#include "orvo/commands.h"
#include "orvo/file_watch.h"
#include "orvo/module_file.h"
#include "orvo/play_terminal.h"
#include "orvo/silence.h"
#include "orvo/speak_words.h"
#include "player/tune_player.h"

namespace orvo::tool {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kStopFadeMs = 100;
constexpr auto kRefresh = std::chrono::milliseconds(50);
// Watching, the files are looked at more often: the ring already delays
// what is heard by 371 ms.
constexpr auto kWatchRefresh = std::chrono::milliseconds(20);
// What is still in the ring when the fade ends plays out before the close.
constexpr auto kRingLatency = std::chrono::milliseconds(1000 * kOutputRingFrames / kOutputSampleRate + 30);
// A fade the device does not pull through is given up after this.
constexpr auto kFadeGrace = std::chrono::milliseconds(kStopFadeMs + 300);
constexpr auto kClipHold = std::chrono::seconds(1);
constexpr int32_t kSeekShortMs = 5000;
constexpr int32_t kSeekLongMs = 30000;
constexpr int kBarWidth = 40;
constexpr int kMeterWidth = 24;
constexpr float kMeterFloorDb = -60.0f;
constexpr float kShownLevel = 1.0e-4f;  // a channel that is this loud gets a line
// Writes in a row within this are one change.
constexpr int kWatchQuietMs = 30;

struct Options {
  ModuleArgument module;
  int32_t from = 0;
  int32_t to = -1;
  bool noUi = false;
  bool watch = false;
};

bool endsWith(const std::string& text, const std::string& end) {
  return text.size() > end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A bank, or a MIDI file for the starter bank: built as `orvo build` builds.
bool isBuildInput(const ModuleArgument& module) {
  const std::string& p = module.path;
  return !module.isBuiltin() && (endsWith(p, ".toml") || endsWith(p, ".mid") || endsWith(p, ".midi"));
}

// The module the argument names, built from a bank or read from a file, and
// the files it came from. False: `error` says why.
bool loadInput(const ModuleArgument& module, std::vector<uint8_t>& bytes, std::vector<std::string>& sources,
               std::string& error) {
  sources.clear();
  if (isBuildInput(module)) {
    BuildSettings settings;
    settings.dictionary = kDefaultPronouncingDictionary;
    settings.outputName = module.path;
    BuiltModule built;
    if (!buildModule(module.path, settings, built)) {
      error = built.error;
      return false;
    }
    bytes = std::move(built.module);
    sources = {module.path};
    if (built.midiPath != module.path) sources.push_back(built.midiPath);
    return true;
  }
  if (!loadModule(module, bytes, kToolSampleRate, &error)) return false;
  if (!module.isBuiltin()) sources = {module.path};
  return true;
}

TunePlayer scout;  // walks the module once to find its length

uint64_t nowNanos() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count());
}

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

int32_t framesToMs(uint64_t frames) { return static_cast<int32_t>(frames * 1000 / kToolSampleRate); }

float toDb(float level) {
  if (!(level > 0.0f)) return kMeterFloorDb;
  const float db = 20.0f * std::log10(level);
  return db < kMeterFloorDb ? kMeterFloorDb : db;
}

std::string bar(double fraction, int width, char full) {
  if (!(fraction >= 0.0)) fraction = 0.0;
  if (fraction > 1.0) fraction = 1.0;
  const int filled = static_cast<int>(fraction * width + 0.5);
  return std::string(static_cast<size_t>(filled), full) + std::string(static_cast<size_t>(width - filled), '.');
}

std::string meter(float left, float right, bool clip) {
  const float db = toDb(left > right ? left : right);
  char text[96];
  std::snprintf(text, sizeof text, "%s %6.1f dB %s", bar((db - kMeterFloorDb) / -kMeterFloorDb, kMeterWidth, '|').c_str(),
                static_cast<double>(db), clip ? "CLIP" : "    ");
  return text;
}

std::string clockText(double seconds) {
  const int whole = static_cast<int>(seconds);
  char text[32];
  std::snprintf(text, sizeof text, "%d:%02d", whole / 60, whole % 60);
  return text;
}

// Bar and beat (both from 1) of the sequencer's clock, in the unit of the
// current time signature.
std::string barsAndBeats(const PlayerSnapshot& s) {
  const int32_t numerator = s.timeSignature[0] > 0 ? s.timeSignature[0] : 4;
  const int32_t denominator = s.timeSignature[1] > 0 && s.timeSignature[1] <= 64 ? s.timeSignature[1] : 4;
  const uint64_t unit = std::max<uint64_t>(1, uint64_t(s.ticksPerBeat) * 4 / uint64_t(denominator));
  const uint64_t beats = s.currentTime / unit;
  char text[48];
  std::snprintf(text, sizeof text, "bar %llu beat %llu", static_cast<unsigned long long>(beats / numerator + 1),
                static_cast<unsigned long long>(beats % numerator + 1));
  return text;
}

// What the keys have set, for the display.
struct Transport {
  bool paused = false;
  bool soloKeys = false;
  bool solo[kChannelCount] = {};
  bool mute[kChannelCount] = {};
  int32_t mark = -1;  // first loop mark, ms
  int32_t loopFrom = 0, loopTo = -1;
  bool stopping = false;
  std::string message;  // the last rebuild, or its error
};

class Display {
 public:
  Display(std::string name, uint64_t lengthFrames, bool oneLine)
      : name_(std::move(name)), length_(lengthFrames), terminal_(isatty(STDOUT_FILENO) != 0), oneLine_(oneLine) {}

  ~Display() {
    if (terminal_ && oneLine_ && shown_ > 0) std::printf("\n");
    std::fflush(stdout);
  }

  void setLength(uint64_t frames) { length_ = frames; }

  void show(const PlayerSnapshot& s, uint64_t clamped, double renderShare, const Transport& t) {
    const Clock::time_point now = Clock::now();
    if (s.mainMeter[0] > 1.0f || s.mainMeter[1] > 1.0f || clamped != lastClamped_) mainClip_ = now + kClipHold;
    lastClamped_ = clamped;
    for (int c = 0; c < kChannelCount; ++c) {
      if (s.channelMeters[c][0] > 1.0f || s.channelMeters[c][1] > 1.0f) channelClip_[c] = now + kClipHold;
    }

    const double at = static_cast<double>(s.framesPlayed) / kToolSampleRate;
    const double total = static_cast<double>(length_) / kToolSampleRate;
    char text[320];
    std::string state = t.stopping ? "stopping" : t.paused ? "paused" : s.ended ? "tune ended" : "playing";
    if (t.loopTo > t.loopFrom) state += "  loop " + clockText(t.loopFrom / 1000.0) + "-" + clockText(t.loopTo / 1000.0);
    if (t.mark >= 0) state += "  mark " + clockText(t.mark / 1000.0);
    std::string silenced;
    for (int c = 0; c < kChannelCount; ++c) {
      if (t.solo[c]) silenced += " S" + std::to_string(c);
      if (t.mute[c]) silenced += " M" + std::to_string(c);
    }

    if (oneLine_) {
      std::snprintf(text, sizeof text, "%s %s / %s (at %d ms) %s  mix %.1f dB%s  %s%s%s%s", name_.c_str(),
                    clockText(at).c_str(), clockText(total).c_str(), framesToMs(s.framesPlayed),
                    barsAndBeats(s).c_str(),
                    static_cast<double>(toDb(std::max(s.mainMeter[0], s.mainMeter[1]))),
                    now < mainClip_ ? " CLIP" : "", state.c_str(), silenced.c_str(), t.message.empty() ? "" : "  ",
                    t.message.c_str());
      if (terminal_) {
        std::printf("\r%-100s", text);
      } else {
        if (now < nextPlain_) return;
        nextPlain_ = now + std::chrono::seconds(1);
        std::printf("%s\n", text);
      }
      shown_ = 1;
      std::fflush(stdout);
      return;
    }

    std::vector<std::string> lines;
    std::snprintf(text, sizeof text, "%s  [%s] %s / %s  %s", name_.c_str(),
                  bar(length_ > 0 ? at / total : 1.0, kBarWidth, '#').c_str(), clockText(at).c_str(),
                  clockText(total).c_str(), barsAndBeats(s).c_str());
    lines.emplace_back(text);
    std::snprintf(text, sizeof text, "mix         %s", meter(s.mainMeter[0], s.mainMeter[1], now < mainClip_).c_str());
    lines.emplace_back(text);
    for (int c = 0; c < kChannelCount; ++c) {
      const float* level = s.channelMeters[c];
      const bool marked = t.solo[c] || t.mute[c];
      if (!marked && s.voiceCounts[c] == 0 && !(level[0] > kShownLevel || level[1] > kShownLevel)) continue;
      std::snprintf(text, sizeof text, "channel %2d  %s %2d voices %s", c,
                    meter(level[0], level[1], now < channelClip_[c]).c_str(), s.voiceCounts[c],
                    t.solo[c] ? "solo" : t.mute[c] ? "muted" : "");
      lines.emplace_back(text);
    }
    std::snprintf(text, sizeof text, "voices %d of %d   render %.1f%% of real time   %s", s.voiceCounts[kChannelCount],
                  kVoiceCount, renderShare * 100.0, state.c_str());
    lines.emplace_back(text);
    if (!t.message.empty()) lines.push_back(t.message);
    std::snprintf(text, sizeof text,
                  "space pause  <- -> 5 s  down up 30 s  l loop  0-9 )!@#$%% %s channels  %s  q quit",
                  t.soloKeys ? "solo" : "mute", t.soloKeys ? "m mute keys" : "s solo keys");
    lines.emplace_back(text);

    if (terminal_) {
      if (shown_ > 0) std::printf("\033[%dA", shown_);
      for (const std::string& line : lines) std::printf("\r\033[K%s\n", line.c_str());
      std::printf("\033[J");
      shown_ = static_cast<int>(lines.size());
    } else {
      // Not a terminal: one summary line a second, no escape codes.
      if (now < nextPlain_) return;
      nextPlain_ = now + std::chrono::seconds(1);
      std::printf("%s | %s%s%s\n", lines.front().c_str(), lines[lines.size() - 2].c_str(),
                  t.message.empty() ? "" : " | ", t.message.c_str());
    }
    std::fflush(stdout);
  }

 private:
  std::string name_;
  uint64_t length_;
  bool terminal_;
  bool oneLine_;
  int shown_ = 0;
  Clock::time_point nextPlain_{};
  Clock::time_point mainClip_{};
  Clock::time_point channelClip_[kChannelCount]{};
  uint64_t lastClamped_ = 0;
};

// The module with the transport's solo and mute applied.
std::vector<uint8_t> arranged(const std::vector<uint8_t>& original, const Transport& t) {
  std::vector<uint8_t> bytes = original;
  bool silenced[kChannelCount];
  silencedChannels(t.solo, t.mute, silenced);
  silenceChannels(bytes, silenced);
  return bytes;
}

int finish(int code) {
  soundClose();
  return code;
}

int playModule(const Options& o, RingDevice* device) {
  // The signals are caught from the start, so that an early Ctrl+C ends the
  // way a later one does.
  PlayTerminal terminal;
  if (o.from < 0) {
    std::fprintf(stderr, "orvo play: --from must not be negative\n");
    return 2;
  }
  if (o.to >= 0 && o.to <= o.from) {
    std::fprintf(stderr, "orvo play: --to must lie after --from\n");
    return 2;
  }
  std::vector<uint8_t> original;
  std::vector<std::string> sources;
  std::string error;
  if (!loadInput(o.module, original, sources, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  uint64_t length = tuneFrames(original.data());
  std::unique_ptr<FileWatch> watcher;
  if (o.watch) {
    watcher = makeFileWatch();
    if (sources.empty() || !watcher->watch(sources)) {
      std::fprintf(stderr, "orvo play: %s cannot be watched\n", o.module.name().c_str());
      return 1;
    }
  }
  if (PlayTerminal::interrupted()) return 0;

  Transport t;
  std::vector<uint8_t> current = original;
  // The module a switch is fading out: kept until the next switch.
  std::vector<uint8_t> fading;
  soundSetRenderClock(nowNanos);
  // The player is ready before the stream starts pulling from it.
  const bool streaming =
      (device != nullptr ? soundStartOn(current.data(), *device, nullptr) : soundStart(current.data(), nullptr)) != 0;
  if (soundPlayer().opened == 0) {
    std::fprintf(stderr, "%s: the player does not accept this module\n", o.module.name().c_str());
    return finish(1);
  }
  if (!streaming) {
    std::fprintf(stderr, "orvo play: no audio device could be opened\n");
    return finish(1);
  }
  soundPlayFrom(o.from);
  if (o.to > o.from) {
    t.loopFrom = o.from;
    t.loopTo = o.to;
    soundSetLoop(o.from, o.to);
  }

  Display display(o.module.name(), length, o.noUi);
  Clock::time_point stoppedAt{};
  uint64_t renderedAtStop = 0;
  uint64_t lastNanos = 0;
  uint64_t lastFrames = 0;
  double share = 0.0;
  for (;;) {
    std::this_thread::sleep_for(watcher ? kWatchRefresh : kRefresh);
    const PlayerSnapshot s = soundSnapshot();
    if (s.renderedFrames > lastFrames) {
      share = static_cast<double>(s.renderNanos - lastNanos) * 1e-9 /
              (static_cast<double>(s.renderedFrames - lastFrames) / kToolSampleRate);
    }
    lastNanos = s.renderNanos;
    lastFrames = s.renderedFrames;
    if (soundDeviceLost() != 0) {
      std::fprintf(stderr, "%sorvo play: the sound device went away\n", isatty(STDOUT_FILENO) ? "\n" : "");
      return finish(1);
    }

    const int32_t at = framesToMs(s.framesPlayed);
    if (watcher && !t.stopping && watcher->changed(kWatchQuietMs)) {
      std::vector<uint8_t> rebuilt;
      const Clock::time_point started = Clock::now();
      if (loadInput(o.module, rebuilt, sources, error)) {
        watcher->watch(sources);
        original.swap(rebuilt);
        std::vector<uint8_t> next = arranged(original, t);
        const int32_t here = framesToMs(soundSnapshot().framesPlayed);
        soundSwitch(next.data(), here);
        fading.swap(current);
        current.swap(next);
        length = tuneFrames(original.data());
        display.setLength(length);
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
        t.message = "rebuilt at " + std::to_string(here) + " ms in " + std::to_string(took) + " ms";
      } else {
        t.message = "build error: " + error.substr(0, error.find('\n'));
      }
    }
    for (KeyPress press = terminal.nextKey(); press.key != Key::None && !t.stopping; press = terminal.nextKey()) {
      switch (press.key) {
        case Key::Quit:
          t.stopping = true;
          break;
        case Key::Pause:
          t.paused = !t.paused;
          soundPause(t.paused ? 1 : 0);
          break;
        case Key::Back:
        case Key::Forward:
        case Key::BackFar:
        case Key::ForwardFar: {
          const int32_t step = press.key == Key::Back || press.key == Key::Forward ? kSeekShortMs : kSeekLongMs;
          const bool forward = press.key == Key::Forward || press.key == Key::ForwardFar;
          const int32_t end = framesToMs(length);
          int32_t target = forward ? at + step : at - step;
          target = std::clamp(target, 0, std::max(end, 0));
          soundPlayFrom(target);
          break;
        }
        case Key::Loop:
          if (t.loopTo > t.loopFrom) {
            t.loopTo = -1;
            soundSetLoop(0, 0);
          } else if (t.mark < 0) {
            t.mark = at;
          } else if (at != t.mark) {
            t.loopFrom = std::min(t.mark, at);
            t.loopTo = std::max(t.mark, at);
            t.mark = -1;
            soundSetLoop(t.loopFrom, t.loopTo);
            soundPlayFrom(t.loopFrom);
          }
          break;
        case Key::SoloMode:
          t.soloKeys = true;
          break;
        case Key::MuteMode:
          t.soloKeys = false;
          break;
        case Key::Channel: {
          bool* set = t.soloKeys ? t.solo : t.mute;
          set[press.channel] = !set[press.channel];
          std::vector<uint8_t> next = arranged(original, t);
          // Seeking with the new notes: held notes sound at once.
          soundSwitch(next.data(), at);
          fading.swap(current);
          current.swap(next);
          break;
        }
        case Key::None:
          break;
      }
    }
    if (!t.stopping && PlayTerminal::interrupted()) t.stopping = true;
    if (t.stopping && stoppedAt == Clock::time_point{}) {
      stoppedAt = Clock::now();
      renderedAtStop = s.renderedFrames;
      soundPause(0);
      soundStop(kStopFadeMs);
    }
    display.show(s, soundStream().clampedSamples.load(std::memory_order_relaxed), share, t);

    if (t.stopping) {
      if (soundPlayer().state == PlayerState::Stopped || Clock::now() - stoppedAt > kFadeGrace) break;
      continue;
    }
    if (s.ended && t.loopTo <= t.loopFrom) break;
  }
  // Let the ring play what it holds, the end of the fade included, if the
  // device is pulling at all.
  if (soundSnapshot().renderedFrames > renderedAtStop || !t.stopping) std::this_thread::sleep_for(kRingLatency);
  return finish(0);
}

}  // namespace

void registerPlay(CLI::App& app, int& exitCode, RingDevice* device) {
  auto* cmd = app.add_subcommand("play", "play a module through the audio device, with transport keys and levels");
  static Options options;
  addModuleArgument(cmd, options.module);
  cmd->add_option("--from", options.from, "start position in ms (default 0)");
  cmd->add_option("--to", options.to, "with --from: loop the section from --from to here (ms)");
  cmd->add_flag("--no-ui", options.noUi, "print a one-line status instead of the meters");
  cmd->add_flag("--watch", options.watch, "rebuild and carry on when the bank, MIDI file or module changes");
  cmd->callback([&exitCode, device] { exitCode = playModule(options, device); });
}

}  // namespace orvo::tool
