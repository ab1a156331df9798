// `orvo play` driven through a pseudo-terminal as a musician drives it, over
// a ring device that plays in real time into memory: what it played is
// compared with `orvo render` of the same positions.
//
// The random-key run is the thread sanitizer's check of the whole player
// (ORVO_RACE_SECONDS sets its length, default 3).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/front_interface.h"
#include "orvo/commands.h"
#include "support/recording_ring_device.h"

namespace orvo::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kRingFrames = kOutputRingBytes / kOutputFrameBytes;

fs::path scratch() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("orvo_play_keys_test_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

std::string orvoTool() { return (fs::path(ORVO_BINARY_DIR) / "tools" / "orvo" / "orvo").string(); }

// `orvo render` into a 16-bit WAV, read back as interleaved samples.
std::vector<int16_t> render(const std::string& args, const std::string& module = "--builtin") {
  const fs::path wav = scratch() / "reference.wav";
  const std::string command = orvoTool() + " render " + module + " " + args + " -o " + wav.string() + " >/dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  SF_INFO info{};
  SNDFILE* f = sf_open(wav.c_str(), SFM_READ, &info);
  std::vector<int16_t> samples;
  if (f == nullptr) return samples;
  samples.resize(2 * static_cast<size_t>(info.frames));
  sf_readf_short(f, samples.data(), info.frames);
  sf_close(f);
  return samples;
}

// One `orvo play` in a child process on a pseudo-terminal.
class PlaySession {
 public:
  explicit PlaySession(std::vector<std::string> args) {
    recording_ = scratch() / ("recording_" + std::to_string(++count_) + ".raw");
    pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) runChild(args);
    fcntl(master_, F_SETFL, O_NONBLOCK);
  }
  ~PlaySession() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }

  void type(const std::string& keys) { EXPECT_EQ(write(master_, keys.data(), keys.size()), ssize_t(keys.size())); }

  // Collects what the player writes for a while.
  void pump(int ms) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 10) > 0) {
        char buffer[4096];
        const ssize_t got = read(master_, buffer, sizeof buffer);
        if (got > 0) output_.append(buffer, size_t(got));
      }
    }
  }

  // The position the status line shows last, in ms.
  int position() const {
    static const std::regex at("\\(at (\\d+) ms\\)");
    int last = -1;
    for (auto it = std::sregex_iterator(output_.begin(), output_.end(), at); it != std::sregex_iterator(); ++it) {
      last = std::stoi((*it)[1]);
    }
    return last;
  }

  // Waits for the exit; -1 when it does not come within the time.
  int wait(int ms) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      pump(20);
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        pump(50);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
    }
    return -1;
  }

  const std::string& output() const { return output_; }

  std::vector<int16_t> recording() const {
    std::ifstream in(recording_, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> samples(bytes.size() / 2);
    std::memcpy(samples.data(), bytes.data(), 2 * samples.size());
    return samples;
  }

 private:
  [[noreturn]] void runChild(const std::vector<std::string>& args) {
    static RecordingRingDevice device(60 * kOutputSampleRate);
    CLI::App app{"orvo"};
    int code = 0;
    tool::registerPlay(app, code, &device);
    std::vector<const char*> argv{"orvo", "play"};
    for (const std::string& a : args) argv.push_back(a.c_str());
    try {
      app.parse(static_cast<int>(argv.size()), argv.data());
    } catch (const CLI::Error& e) {
      std::fprintf(stderr, "%s\n", e.what());
      _exit(2);
    }
    device.release();
    std::ofstream out(recording_, std::ios::binary);
    out.write(reinterpret_cast<const char*>(device.recording().data()),
              static_cast<std::streamsize>(2 * device.recording().size()));
    out.close();
    std::fflush(stdout);
    std::exit(code);
  }

  static inline int count_ = 0;
  pid_t pid_ = -1;
  int master_ = -1;
  bool ended_ = false;
  fs::path recording_;
  std::string output_;
};

bool silentFrame(const std::vector<int16_t>& s, size_t frame) { return s[2 * frame] == 0 && s[2 * frame + 1] == 0; }

struct Segment {
  size_t from, to;  // frames
};

// The stretches of sound between silences of at least `gap` frames.
std::vector<Segment> segments(const std::vector<int16_t>& s, size_t start, size_t gap) {
  std::vector<Segment> found;
  const size_t frames = s.size() / 2;
  size_t i = start;
  while (i < frames) {
    while (i < frames && silentFrame(s, i)) ++i;
    if (i == frames) break;
    const size_t from = i;
    size_t zeros = 0;
    size_t last = i;
    for (; i < frames && zeros < gap; ++i) {
      if (silentFrame(s, i)) {
        ++zeros;
      } else {
        zeros = 0;
        last = i;
      }
    }
    found.push_back({from, last + 1});
  }
  return found;
}

// The frames of `got` from `segment`, up to `length` frames, against the
// reference from its first sounding frame. Returns the reference's silent
// frames before that.
size_t expectSame(const std::vector<int16_t>& got, Segment segment, size_t length, const std::vector<int16_t>& want,
                const char* what) {
  size_t w = 0;
  while (w < want.size() / 2 && silentFrame(want, w)) ++w;
  EXPECT_GE(segment.to - segment.from, length) << what;
  EXPECT_GE(want.size() / 2, w + length) << what;
  if (segment.to - segment.from < length || want.size() / 2 < w + length) return w;
  for (size_t i = 0; i < length; ++i) {
    const size_t g = segment.from + i;
    if (got[2 * g] != want[2 * (w + i)] || got[2 * g + 1] != want[2 * (w + i) + 1]) {
      ADD_FAILURE() << what << ": frame " << i << " of " << length << " differs";
      break;
    }
  }
  return w;
}

// A position shown in whole ms against a count of frames.
void expectAt(size_t frames, int ms, const char* what) {
  EXPECT_GE(double(frames), ms * 44.1 - 1) << what;
  EXPECT_LT(double(frames), (ms + 1) * 44.1 + 1) << what;
}

TEST(PlayKeys, PauseHoldsThePositionSeekLandsOnItsFrameAndSoloSoundsAsRenderSolo) {
  PlaySession play({"--builtin", "--no-ui"});
  play.pump(1500);
  play.type(" ");
  play.pump(700);
  const int paused = play.position();
  ASSERT_GT(paused, 0) << play.output();
  play.type("\033[C");  // right: 5 s on, still paused
  play.pump(300);
  play.type(" ");
  play.pump(1200);
  play.type(" ");
  play.pump(700);
  const int pausedAgain = play.position();
  play.type("s1");  // solo channel 1 at the paused position
  play.pump(300);
  play.type(" ");
  play.pump(1200);
  play.type("q");
  ASSERT_EQ(play.wait(5000), 0) << play.output();
  EXPECT_NE(play.output().find("paused"), std::string::npos);

  const std::vector<int16_t> got = play.recording();
  ASSERT_GT(got.size() / 2, kRingFrames + 3 * kOutputSampleRate);
  for (size_t i = 0; i < kRingFrames; ++i) ASSERT_TRUE(silentFrame(got, i)) << "the first lap is silent";
  // The pauses are the silences of over a quarter second.
  const std::vector<Segment> parts = segments(got, kRingFrames, kOutputSampleRate / 4);
  ASSERT_EQ(parts.size(), 3u) << play.output();
  const size_t fade = kOutputSampleRate / 10 + 1024;

  const std::vector<int16_t> start = render("--seconds 4");
  const size_t lead = expectSame(got, parts[0], parts[0].to - parts[0].from, start, "until the pause");
  expectAt(lead + parts[0].to - parts[0].from, paused, "the pause holds where it is");

  const int seekTo = paused + 5000;
  EXPECT_GE(pausedAgain, seekTo);
  const std::vector<int16_t> seeked = render("--seconds 3 --from " + std::to_string(seekTo));
  const size_t seekLead = expectSame(got, parts[1], parts[1].to - parts[1].from, seeked, "after the seek");
  // The shown position is truncated to the ms; the seek starts at its ms.
  EXPECT_GE(double(seekLead + parts[1].to - parts[1].from), (pausedAgain - seekTo - 1) * 44.1) << "after the seek";
  EXPECT_LT(double(seekLead + parts[1].to - parts[1].from), (pausedAgain - seekTo + 1) * 44.1) << "after the seek";

  const std::vector<int16_t> solo = render("--seconds 3 --solo 1 --from " + std::to_string(pausedAgain));
  expectSame(got, parts[2], parts[2].to - parts[2].from - fade, solo, "solo");
}

TEST(PlayKeys, ALoopRepeatsSampleForSample) {
  PlaySession play({"--builtin", "--no-ui", "--from", "1000", "--to", "1500"});
  play.pump(2500);
  play.type("q");
  ASSERT_EQ(play.wait(5000), 0) << play.output();
  const std::vector<int16_t> got = play.recording();
  const std::vector<int16_t> section = render("--seconds 0.5 --from 1000");
  ASSERT_EQ(section.size(), 2u * 22050);
  size_t first = kRingFrames;
  while (first < got.size() / 2 && silentFrame(got, first)) ++first;
  // Two whole laps of the loop, back to back.
  ASSERT_GT(got.size() / 2, first + 2 * 22050);
  size_t w = 0;
  while (silentFrame(section, w)) ++w;
  for (size_t i = 0; i < 2 * 22050 - w; ++i) {
    const size_t want = (w + i) % 22050;
    ASSERT_TRUE(got[2 * (first + i)] == section[2 * want] && got[2 * (first + i) + 1] == section[2 * want + 1])
        << "frame " << i << " of the loop";
  }
}

TEST(PlayKeys, RandomKeysEndCleanly) {
  const char* text = std::getenv("ORVO_RACE_SECONDS");
  const double seconds = text != nullptr ? std::strtod(text, nullptr) : 3.0;
  std::mt19937 random(20261224);
  static const std::vector<std::string> keys = {" ", "\033[A", "\033[B", "\033[C", "\033[D", "l", "s", "m",
                                                "0", "1", "2", "7", ")", "%", "x", "\033"};
  PlaySession play({"--builtin"});
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
  while (Clock::now() < end) {
    play.type(keys[random() % keys.size()]);
    play.pump(static_cast<int>(10 + random() % 150));
  }
  play.type(" q");
  const int code = play.wait(10000);
  EXPECT_TRUE(code == 0) << "exit " << code << "\n" << play.output();
  EXPECT_EQ(play.output().find("Sanitizer"), std::string::npos) << play.output();
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Saves the way editors that write a new file and rename it over the old do.
void saveByRename(const fs::path& path, const std::string& text) {
  const fs::path temporary = path.string() + ".swp";
  std::ofstream(temporary, std::ios::binary) << text;
  fs::rename(temporary, path);
}

// Waits for a text in the player's output after `from`; the time it took.
int waitForText(PlaySession& play, const std::string& text, size_t from, int limitMs) {
  const Clock::time_point start = Clock::now();
  while (play.output().find(text, from) == std::string::npos) {
    if (Clock::now() - start > std::chrono::milliseconds(limitMs)) return -1;
    play.pump(5);
  }
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

TEST(PlayWatch, AnEditedBankSoundsAtTheSamePositionAndABadEditKeepsTheTunePlaying) {
  const fs::path folder = scratch() / "watch";
  fs::create_directories(folder);
  const fs::path source = fs::path(ORVO_SOURCE_DIR) / "src" / "data" / "tune";
  fs::copy_file(source / "tune.mid", folder / "tune.mid", fs::copy_options::overwrite_existing);
  const fs::path bank = folder / "TUNE.toml";
  const std::string text = slurp(source / "TUNE.toml");
  std::ofstream(bank, std::ios::binary) << text;
  // The edit: the master compressor's output gain, which changes every sample.
  std::string edited = text;
  const std::string from = "masterCompOutGain = 60", to = "masterCompOutGain = 40";
  ASSERT_NE(edited.find(from), std::string::npos);
  edited.replace(edited.find(from), from.size(), to);

  PlaySession play({bank.string(), "--watch", "--no-ui"});
  play.pump(1500);
  // Two saves in a row, the second by rename: one rebuild.
  size_t mark = play.output().size();
  const int savedAt = play.position();
  ASSERT_GT(savedAt, 0) << play.output();
  std::ofstream(bank, std::ios::binary) << edited.substr(0, edited.size() / 2);
  saveByRename(bank, edited);
  const int tookMs = waitForText(play, "rebuilt at ", mark, 3000);
  ASSERT_GE(tookMs, 0) << play.output();
  std::printf("from the save to the rebuilt tune: %d ms\n", tookMs);
  play.pump(300);
  const std::string after = play.output().substr(mark);
  std::smatch m;
  ASSERT_TRUE(std::regex_search(after, m, std::regex("rebuilt at (\\d+) ms"))) << after;
  const int switchedAt = std::stoi(m[1]);
  size_t rebuilds = 0;
  for (size_t at = after.find("rebuilt at "); at != std::string::npos; at = after.find("rebuilt at ", at + 1)) {
    if (after.compare(at, 11 + m[1].length() + 3, "rebuilt at " + std::string(m[1]) + " ms") == 0) continue;
    ++rebuilds;  // another position: a second rebuild
  }
  EXPECT_EQ(rebuilds, 0u) << "two saves in a row rebuild once";

  // A bad edit: the message, and the tune plays on.
  mark = play.output().size();
  saveByRename(bank, "[globals\nnot toml");
  ASSERT_GE(waitForText(play, "build error", mark, 3000), 0) << play.output();
  play.pump(1000);
  play.type("q");
  ASSERT_EQ(play.wait(5000), 0) << play.output();

  // The new module, as orvo build makes it, rendered from where the old
  // sound's fade-out ends.
  std::ofstream(bank, std::ios::binary) << edited;
  const fs::path module = folder / "new.orvo";
  ASSERT_EQ(std::system((orvoTool() + " build " + bank.string() + " -o " + module.string() + " >/dev/null").c_str()), 0);
  const size_t fade = kSwitchFadeFrames;
  const std::vector<int16_t> old = render("--seconds 6");
  const std::vector<int16_t> fresh =
      render("--seconds 6 --from " + std::to_string(switchedAt + kSwitchFadeMs), module.string());
  const std::vector<int16_t> got = play.recording();
  ASSERT_GT(fresh.size() / 2, fade + 2000);
  // The new sound starts within a pass of the shown position and the fade
  // after it; from the end of its fade-in it is the new tune exactly.
  const size_t shown = static_cast<size_t>(switchedAt) * 441 / 10;
  size_t switchFrame = 0;
  bool found = false;
  for (size_t s = shown; s < shown + 4096 + fade && !found; ++s) {
    found = true;
    for (size_t i = fade; i < fade + 2000 && found; ++i) {
      const size_t g = kRingFrames + s + i;
      found = got[2 * g] == fresh[2 * i] && got[2 * g + 1] == fresh[2 * i + 1];
    }
    if (found) switchFrame = s;
  }
  ASSERT_TRUE(found) << "the new sound does not start within a pass of " << switchedAt << " ms";
  ASSERT_GE(switchFrame, fade + kOutputSampleRate / 2);
  const size_t fadeFrom = switchFrame - fade;
  for (size_t i = 0; i < fadeFrom; ++i) {
    ASSERT_TRUE(got[2 * (kRingFrames + i)] == old[2 * i]) << "before the switch, frame " << i;
  }
  // What the player sent out from the save to the new sound, and with the
  // ring's delay what a listener waits.
  const double saveToSoundMs = double(switchFrame) / 44.1 - savedAt;
  std::printf("from the save to the new sound: %.0f ms out of the player, %.0f ms heard\n", saveToSoundMs,
              saveToSoundMs + 1000.0 * kRingFrames / kOutputSampleRate);
  EXPECT_LT(saveToSoundMs, 500.0);

  // No click: around the switch, no step from one sample to the next goes
  // beyond the tune's own step there (the old tune before the switch, the
  // new one after, none across it) by more than the fades' slope at the
  // peak, and the 16-bit rounding.
  const size_t first = fadeFrom - 1000, last = switchFrame + fade + 1000;
  auto tune = [&](size_t frame, size_t c) {
    return int(frame < switchFrame ? old[2 * frame + c] : fresh[2 * (frame - switchFrame) + c]);
  };
  int peak = 0;
  for (size_t f = first; f < last; ++f) peak = std::max({peak, std::abs(tune(f, 0)), std::abs(tune(f, 1))});
  int beyond = 0, largest = 0;
  for (size_t f = first + 1; f < last; ++f) {
    for (size_t c = 0; c < 2; ++c) {
      const int step = std::abs(got[2 * (kRingFrames + f) + c] - got[2 * (kRingFrames + f - 1) + c]);
      const int own = f == switchFrame ? 0 : std::abs(tune(f, c) - tune(f - 1, c));
      largest = std::max(largest, step);
      beyond = std::max(beyond, step - own);
    }
  }
  std::printf("around the switch: largest step %d, at most %d beyond the tune's own (peak %d)\n", largest, beyond,
              peak);
  EXPECT_LE(beyond, peak / int(fade) + 2) << "a click at the switch";

  // After the switch the new tune, through the bad edit, up to the fade.
  size_t end = got.size() / 2;
  while (end > 0 && silentFrame(got, end - 1)) --end;
  end -= kOutputSampleRate / 10 + 1024;
  for (size_t g = kRingFrames + switchFrame + fade, i = fade; g < end && i < fresh.size() / 2; ++g, ++i) {
    ASSERT_TRUE(got[2 * g] == fresh[2 * i] && got[2 * g + 1] == fresh[2 * i + 1]) << "after the switch, frame " << i;
  }
}

}  // namespace
}  // namespace orvo::test
