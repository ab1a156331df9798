// The render loop shared by `orvo render` and `orvo plot`.
#include "orvo/render_loop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <vector>

namespace orvo::tool {

namespace {

constexpr uint32_t kChunkFrames = 1024;
constexpr double kQuietLevel = 1.0 / 32768.0;
constexpr uint64_t kTailLimitSeconds = 600;  // past the last event

}  // namespace

RenderResult renderChunks(TunePlayer& player, int32_t sampleRate, const RenderLength& length, bool progress,
                          const ChunkSink& sink) {
  const auto rate = static_cast<uint64_t>(sampleRate);
  const bool fixedLength = length.seconds >= 0.0;
  const uint64_t total = fixedLength ? static_cast<uint64_t>(std::llround(length.seconds * sampleRate)) : 0;
  const bool stopRequested = length.stopAt >= 0.0;
  const uint64_t stopFrame =
      stopRequested ? static_cast<uint64_t>(std::llround(length.stopAt * sampleRate / 1000.0)) : 0;

  std::vector<float> chunk(2 * kChunkFrames);
  RenderResult result;
  uint64_t& done = result.frames;
  bool stopped = false;
  bool ended = false;       // the player has sent its last event (or stopped)
  uint64_t endFrame = 0;    // frame at which that was seen
  uint64_t quietFrames = 0; // consecutive quiet frames since then
  const auto start = std::chrono::steady_clock::now();
  auto lastReport = start;

  for (;;) {
    if (stopRequested && !stopped && done == stopFrame) {
      stop(player, length.fade);
      stopped = true;
    }
    if (fixedLength && done >= total) break;
    if (!fixedLength && ended && done >= endFrame + kTailLimitSeconds * rate) break;
    uint64_t want = kChunkFrames;
    if (fixedLength) want = std::min<uint64_t>(want, total - done);
    if (stopRequested && !stopped) want = std::min<uint64_t>(want, stopFrame - done);
    if (!fixedLength && ended) want = std::min<uint64_t>(want, endFrame + kTailLimitSeconds * rate - done);
    const auto n = static_cast<uint32_t>(want);
    render(player, chunk.data(), n, false);

    // Without a length: stop once the output has stayed quiet for a second
    // after the last event.
    uint32_t keep = n;
    if (!fixedLength && ended) {
      for (uint32_t i = 0; i < n; ++i) {
        const bool quiet = std::fabs(chunk[2 * i]) < kQuietLevel && std::fabs(chunk[2 * i + 1]) < kQuietLevel;
        quietFrames = quiet ? quietFrames + 1 : 0;
        if (quietFrames >= rate) {
          keep = i + 1;
          break;
        }
      }
    }
    if (!sink(chunk.data(), keep)) {
      result.stoppedBySink = true;
      break;
    }
    done += keep;
    if (!fixedLength && !ended && player.state != PlayerState::Playing) {
      ended = true;
      endFrame = done;
    }
    if (!fixedLength && ended && quietFrames >= rate) break;

    if (progress) {
      const auto now = std::chrono::steady_clock::now();
      if (now - lastReport > std::chrono::milliseconds(200)) {
        lastReport = now;
        const double wall = std::chrono::duration<double>(now - start).count();
        const double audio = static_cast<double>(done) / sampleRate;
        std::fprintf(stderr, "\rrendering %.1f s, %.1fx real time ", audio, wall > 0 ? audio / wall : 0.0);
      }
    }
  }
  if (progress) std::fprintf(stderr, "\r%60s\r", "");
  return result;
}

}  // namespace orvo::tool
