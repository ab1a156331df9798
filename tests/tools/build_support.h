// Helpers for the build tests: MIDI files assembled from readable event
// lists, scratch folders, and running `orvo build` as the command line does.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "orvo/commands.h"

namespace orvo::buildtest {

namespace fs = std::filesystem;

// One event of a track: delta ticks and the raw bytes after it (status
// optional when running status applies).
struct Ev {
  uint32_t delta;
  std::vector<uint8_t> bytes;
};

inline void putVarLen(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t b[5];
  int n = 0;
  b[n++] = v & 0x7F;
  while (v >>= 7) b[n++] = static_cast<uint8_t>(0x80 | (v & 0x7F));
  while (n) out.push_back(b[--n]);
}

// A track chunk around raw body bytes.
inline std::vector<uint8_t> rawTrack(const std::vector<uint8_t>& body) {
  std::vector<uint8_t> chunk = {'M', 'T', 'r', 'k'};
  for (int i = 3; i >= 0; --i) chunk.push_back(static_cast<uint8_t>(body.size() >> (8 * i)));
  chunk.insert(chunk.end(), body.begin(), body.end());
  return chunk;
}

inline std::vector<uint8_t> track(std::initializer_list<Ev> events, bool endOfTrack = true) {
  std::vector<uint8_t> body;
  for (const Ev& e : events) {
    putVarLen(body, e.delta);
    body.insert(body.end(), e.bytes.begin(), e.bytes.end());
  }
  if (endOfTrack) body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
  return rawTrack(body);
}

inline std::vector<uint8_t> smf(int format, uint16_t division, std::initializer_list<std::vector<uint8_t>> tracks) {
  std::vector<uint8_t> out = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, static_cast<uint8_t>(format), 0,
                              static_cast<uint8_t>(tracks.size()), static_cast<uint8_t>(division >> 8),
                              static_cast<uint8_t>(division)};
  for (const auto& t : tracks) out.insert(out.end(), t.begin(), t.end());
  return out;
}

inline std::vector<uint8_t> tempo(uint32_t microseconds) {
  return {0xFF, 0x51, 0x03, static_cast<uint8_t>(microseconds >> 16), static_cast<uint8_t>(microseconds >> 8),
          static_cast<uint8_t>(microseconds)};
}

// A fresh folder under the build tree for one test.
inline fs::path scratch() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  fs::path dir = fs::path(ORVO_BINARY_DIR) / "test-scratch" / (std::string(info->test_suite_name()) + "." + info->name());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

inline void writeBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

inline void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

inline std::vector<uint8_t> readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs `orvo build ARGS...` in-process, the way main does.
inline RunResult runBuild(std::vector<std::string> args) {
  CLI::App app;
  int exitCode = 0;
  tool::registerBuild(app, exitCode);
  args.insert(args.begin(), "build");
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  std::ostringstream out, err;
  auto* oldOut = std::cout.rdbuf(out.rdbuf());
  auto* oldErr = std::cerr.rdbuf(err.rdbuf());
  RunResult r;
  std::fflush(stdout);
  try {
    app.parse(reversed);
    r.exitCode = exitCode;
  } catch (const CLI::ParseError&) {
    r.exitCode = 2;
  }
  std::cout.rdbuf(oldOut);
  std::cerr.rdbuf(oldErr);
  r.out = out.str();
  r.err = err.str();
  return r;
}

}  // namespace orvo::buildtest
