// `orvo render` as a user meets it: the 16-bit conversion against the float
// output, the default length, stop with fade, solo and mute, rates, and the
// exit codes.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "audio/audio_stream.h"

namespace orvo::test {
namespace {

namespace fs = std::filesystem;

fs::path scratch() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("orvo_render_test_" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

struct ToolResult {
  int code;
  std::string out, err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

ToolResult orvo(const std::string& args) {
  const fs::path binary = fs::path(ORVO_BINARY_DIR) / "tools" / "orvo" / "orvo";
  const fs::path out = scratch() / "out.txt", err = scratch() / "err.txt";
  const std::string command = binary.string() + " " + args + " >" + out.string() + " 2>" + err.string();
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
}

struct Wav {
  int rate = 0;
  std::vector<float> floats;  // as stored for float files
  std::vector<short> pcm;     // as stored for 16-bit files
  size_t frames = 0;
};

Wav readWav(const fs::path& p, bool asFloat) {
  SF_INFO info{};
  SNDFILE* f = sf_open(p.c_str(), SFM_READ, &info);
  EXPECT_NE(f, nullptr) << p;
  Wav w;
  if (!f) return w;
  w.rate = info.samplerate;
  w.frames = static_cast<size_t>(info.frames);
  EXPECT_EQ(info.channels, 2);
  if (asFloat) {
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
    w.floats.resize(2 * w.frames);
    sf_readf_float(f, w.floats.data(), info.frames);
  } else {
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK, SF_FORMAT_PCM_16);
    w.pcm.resize(2 * w.frames);
    sf_readf_short(f, w.pcm.data(), info.frames);
  }
  sf_close(f);
  return w;
}

std::string out(const std::string& name) { return (scratch() / name).string(); }

TEST(RenderCommand, SixteenBitIsTheFloatOutputConvertedLikeTheStream) {
  ASSERT_EQ(orvo("render --builtin --seconds 2 --float -o " + out("f.wav")).code, 0);
  const ToolResult r = orvo("render --builtin --seconds 2 -o " + out("s.wav"));
  ASSERT_EQ(r.code, 0) << r.err;
  const Wav f = readWav(out("f.wav"), true);
  const Wav s = readWav(out("s.wav"), false);
  ASSERT_EQ(f.frames, 88200u);
  ASSERT_EQ(s.frames, 88200u);
  // Every 16-bit sample is what the output stream makes of the float one
  // (its worked cases: ties to even, the clamp, not-a-number, are checked
  // with the stream); the summary counts the clamped ones.
  std::vector<int16_t> want(f.floats.size());
  const uint32_t clamped =
      convertSamples(want.data(), f.floats.data(), static_cast<uint32_t>(f.floats.size()), kStreamFullScale);
  double energy = 0.0;
  for (size_t i = 0; i < f.floats.size(); ++i) {
    ASSERT_EQ(s.pcm[i], want[i]) << i << ": " << f.floats[i];
    energy += static_cast<double>(f.floats[i]) * f.floats[i];
  }
  EXPECT_GT(energy, 1.0);
  EXPECT_NE(r.out.find(" " + std::to_string(clamped) + " samples clamped"), std::string::npos) << r.out;
  // The tune starts at once: frame 0 is the first rendered frame.
  double start = 0.0;
  for (size_t i = 0; i < 2 * 4410; ++i) start += std::fabs(f.floats[i]);
  EXPECT_GT(start, 0.0);
}

TEST(RenderCommand, DefaultLengthEndsOnASecondOfSilenceAfterTheTune) {
  const ToolResult r = orvo("render --builtin --float -o " + out("d.wav"));
  ASSERT_EQ(r.code, 0) << r.err;
  const Wav w = readWav(out("d.wav"), true);
  ASSERT_GT(w.frames, 44100u * 3);
  ASSERT_LT(w.frames, 44100u * 600);
  for (size_t i = 2 * (w.frames - 44100); i < w.floats.size(); ++i) ASSERT_LT(std::fabs(w.floats[i]), 1.0f / 32768);
}

TEST(RenderCommand, StopAtFadesAndThenIsSilent) {
  ASSERT_EQ(orvo("render --builtin --float --seconds 3 -o " + out("full.wav")).code, 0);
  ASSERT_EQ(orvo("render --builtin --float --seconds 3 --stop-at 1000 --fade 200 -o " + out("stop.wav")).code, 0);
  const Wav full = readWav(out("full.wav"), true);
  const Wav stop = readWav(out("stop.wav"), true);
  ASSERT_EQ(stop.frames, full.frames);
  for (size_t i = 0; i < 2 * 44100; ++i) ASSERT_EQ(stop.floats[i], full.floats[i]) << i;
  // 200 ms of fade, then silence.
  const size_t faded = 2 * (44100 + 8820 + 1);
  for (size_t i = faded; i < stop.floats.size(); ++i) ASSERT_EQ(stop.floats[i], 0.0f) << i;
  EXPECT_LT(std::fabs(stop.floats[2 * (44100 + 8000)]), std::fabs(full.floats[2 * (44100 + 8000)]) + 1e-9f);
  // The same fade on one thread, block by block, as over spans on several.
  ASSERT_EQ(orvo("render --builtin --float --seconds 3 --stop-at 1000 --fade 200 --threads 1 -o " + out("stop1.wav"))
                .code,
            0);
  EXPECT_EQ(readWav(out("stop1.wav"), true).floats, stop.floats);
}

TEST(RenderCommand, SoloAndMuteSilenceNotes) {
  ASSERT_EQ(orvo("render --builtin --float --seconds 2 --solo 1 -o " + out("solo.wav")).code, 0);
  ASSERT_EQ(orvo("render --builtin --float --seconds 2 --mute 0,2,3,4,5,6,7,8,9,10,11,12,13,14,15 -o " +
                 out("mute.wav")).code,
            0);
  ASSERT_EQ(orvo("render --builtin --float --seconds 2 --mute 1 --solo 1 -o " + out("none.wav")).code, 0);
  const Wav solo = readWav(out("solo.wav"), true);
  const Wav mute = readWav(out("mute.wav"), true);
  const Wav none = readWav(out("none.wav"), true);
  EXPECT_EQ(solo.floats, mute.floats);
  double energy = 0.0;
  for (float s : solo.floats) energy += static_cast<double>(s) * s;
  EXPECT_GT(energy, 0.1);
  for (float s : none.floats) ASSERT_LT(std::fabs(s), 1.0f / 32768);  // no notes: below one 16-bit step
}

// At half the nominal rate the filters' and the reverb's coefficients double:
// bounded, the tune stays stable (unbounded it rose to +10 dBFS within
// seconds and was NaN from 0.78 s on), and the guard never has to act.
TEST(RenderCommand, HalfRateRendersStable) {
  const ToolResult r = orvo("render --builtin --seconds 10 --rate 22050 --float -o " + out("half.wav"));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out.find("non-finite"), std::string::npos) << r.out;
  const Wav w = readWav(out("half.wav"), true);
  ASSERT_EQ(w.frames, 10u * 22050u);
  for (size_t i = 0; i < w.floats.size(); ++i) {
    ASSERT_TRUE(std::isfinite(w.floats[i])) << "sample " << i;
    ASSERT_LT(std::fabs(w.floats[i]), 1.5f) << "sample " << i;
  }
}

// One file, one render: the random waves start from a fixed seed, and the
// samples do not depend on the threads.
TEST(RenderCommand, TwoRendersOfOneFileAreTheSame) {
  ASSERT_EQ(orvo("render --builtin --seconds 2 --float -o " + out("s1.wav")).code, 0);
  ASSERT_EQ(orvo("render --builtin --seconds 2 --float --seed 1 -o " + out("s2.wav")).code, 0);
  EXPECT_EQ(readWav(out("s1.wav"), true).floats, readWav(out("s2.wav"), true).floats);
  ASSERT_EQ(orvo("render --builtin --seconds 20 --threads 1 -o " + out("t1.wav")).code, 0);
  const Wav alone = readWav(out("t1.wav"), false);
  for (const char* threads : {"--threads 3", "--threads 15", ""}) {  // "": the default
    ASSERT_EQ(orvo(std::string("render --builtin --seconds 20 ") + threads + " -o " + out("t.wav")).code, 0);
    EXPECT_EQ(readWav(out("t.wav"), false).pcm, alone.pcm) << threads;
  }
}

TEST(RenderCommand, RatesAndErrors) {
  ASSERT_EQ(orvo("render --builtin --seconds 1 --rate 22050 -o " + out("r.wav")).code, 0);
  const Wav w = readWav(out("r.wav"), false);
  EXPECT_EQ(w.rate, 22050);
  EXPECT_EQ(w.frames, 22050u);
  struct Case {
    std::string args;
    int code;
  };
  for (const Case& c : {Case{"--builtin --rate 100000", 2}, Case{"--builtin --rate 0", 2},
                        Case{"--builtin --rate 22049", 2}, Case{"--builtin --rate 96469", 2},
                        Case{"--builtin --seed -1", 2}, Case{"--builtin --seed x", 2},
                        Case{"--builtin --solo 16", 2}, Case{"--builtin --mute -1", 2},
                        Case{"--builtin --seconds -2", 2}, Case{"--builtin --threads -1", 2},
                        Case{"--builtin --threads 257", 2}, Case{"", 2},
                        Case{(scratch() / "missing.orvo").string(), 1}}) {
    const ToolResult r = orvo("render " + c.args + " -o " + out("e.wav"));
    EXPECT_EQ(r.code, c.code) << c.args << ": " << r.err;
    EXPECT_FALSE(r.err.empty()) << c.args;
  }
  const ToolResult r = orvo("render --builtin --seconds 1 -o " + (scratch() / "no_dir" / "x.wav").string());
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("x.wav"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace orvo::test
