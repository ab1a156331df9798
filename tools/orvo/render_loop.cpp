// The render loop shared by `orvo render` and `orvo plot`.
#include "orvo/render_loop.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "player/tune_end.h"
#include "synth/engine/span_render.h"

namespace orvo::tool {

namespace {

constexpr uint32_t kChunkFrames = 1024;

}  // namespace

RenderResult renderChunks(TunePlayer& player, int32_t sampleRate, const RenderLength& length, bool progress,
                          const ChunkSink& sink) {
  const bool fixedLength = length.seconds >= 0.0;
  const uint64_t total = fixedLength ? static_cast<uint64_t>(std::llround(length.seconds * sampleRate)) : 0;
  const bool stopRequested = length.stopAt >= 0.0;
  const uint64_t stopFrame =
      stopRequested ? static_cast<uint64_t>(std::llround(length.stopAt * sampleRate / 1000.0)) : 0;

  // With a task runner the engine renders over spans: a chunk is a span's
  // worth of frames, written when the span is flushed. The store is made
  // before the render starts, and let go before a fade, which the player
  // applies to frames as the engine hands them out.
  SynthEngine* engine = player.engine();
  std::unique_ptr<SpanStore> spans;
  uint32_t chunkFrames = kChunkFrames;
  if (player.taskRunner.run != nullptr) {
    spans = std::make_unique<SpanStore>();
    setSpanStore(engine, spans.get());
    chunkFrames = static_cast<uint32_t>(kSpanBlocks * getBlockLength(engine));
  }
  std::vector<float> chunk(2 * size_t{chunkFrames});
  RenderResult result;
  uint64_t& done = result.frames;
  bool stopped = false;
  TuneEnd tuneEnd;
  init(tuneEnd, sampleRate);
  const auto start = std::chrono::steady_clock::now();
  auto lastReport = start;

  for (;;) {
    if (stopRequested && !stopped && done == stopFrame) {
      setSpanStore(engine, nullptr);
      spans.reset();
      stop(player, length.fade);
      stopped = true;
    }
    if (fixedLength && done >= total) break;
    if (!fixedLength && tuneEnd.ended) break;
    uint64_t want = chunkFrames;
    if (fixedLength) want = std::min<uint64_t>(want, total - done);
    if (stopRequested && !stopped) want = std::min<uint64_t>(want, stopFrame - done);
    if (!fixedLength) want = framesAllowed(tuneEnd, static_cast<uint32_t>(want));
    const auto n = static_cast<uint32_t>(want);
    render(player, chunk.data(), n, false);
    if (spans) flushSpan(engine);

    // Without a length: up to the end of the tune.
    const uint32_t keep = fixedLength ? n : observe(tuneEnd, chunk.data(), n, player.state);
    if (!sink(chunk.data(), keep)) {
      result.stoppedBySink = true;
      break;
    }
    done += keep;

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
  if (spans) setSpanStore(engine, nullptr);
  if (progress) std::fprintf(stderr, "\r%60s\r", "");
  return result;
}

}  // namespace orvo::tool
