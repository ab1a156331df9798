// The render loop shared by `orvo render` and `orvo plot`.
#include "orvo/render_loop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <semaphore>
#include <thread>
#include <vector>

#include "orvo/task_pool.h"
#include "player/tune_end.h"
#include "synth/engine/span_render.h"

namespace orvo::tool {

namespace {

constexpr uint32_t kChunkFrames = 1024;

// Renders each span the render loop closes on a thread of its own, which
// takes the span's tasks with the runner's threads, while the loop's thread
// goes on with the next span's control step.
class SpanThread {
 public:
  explicit SpanThread(SpanStore* store) : store_(store), thread_([this] { work(); }) {}
  ~SpanThread() {
    stop_ = true;
    go_.release();
    thread_.join();
  }
  SpanThread(const SpanThread&) = delete;
  SpanThread& operator=(const SpanThread&) = delete;
  // After a closeSpan that returned true.
  void renderClosed() { go_.release(); }

 private:
  void work() {
    for (;;) {
      go_.acquire();
      if (stop_) return;
      renderClosedSpan(store_);
    }
  }

  SpanStore* store_;
  std::atomic<bool> stop_{false};
  std::binary_semaphore go_{0};
  std::thread thread_;
};

}  // namespace

RenderResult renderChunks(TunePlayer& player, int32_t sampleRate, const RenderLength& length, bool progress,
                          const ChunkSink& sink, int threads) {
  const bool fixedLength = length.seconds >= 0.0;
  const uint64_t total = fixedLength ? static_cast<uint64_t>(std::llround(length.seconds * sampleRate)) : 0;
  const bool stopRequested = length.stopAt >= 0.0;
  const uint64_t stopFrame =
      stopRequested ? static_cast<uint64_t>(std::llround(length.stopAt * sampleRate / 1000.0)) : 0;

  // With a task runner the engine renders over spans: a chunk is a span's
  // worth of frames, written when the span is rendered. The store is made
  // before the render starts, and let go before a fade, which the player
  // applies to frames as the engine hands them out. With a core to spare a
  // span renders on its own thread while this one records the next: its chunk
  // goes to the sink one chunk late, but for the tail after the tune's last
  // event, whose length depends on what the chunks before it hold.
  SynthEngine* engine = player.engine();
  std::unique_ptr<SpanStore> spans;
  std::unique_ptr<SpanThread> spanThread;
  uint32_t chunkFrames = kChunkFrames;
  if (player.taskRunner.run != nullptr) {
    spans = std::make_unique<SpanStore>();
    spans->threads = threads;
    setSpanStore(engine, spans.get());
    if (threads > 0 && threads < availableCores()) spanThread = std::make_unique<SpanThread>(spans.get());
    chunkFrames = static_cast<uint32_t>(kSpanBlocks * getBlockLength(engine));
  }
  std::vector<float> chunks[2];
  for (std::vector<float>& c : chunks) c.resize(2 * size_t{chunkFrames});
  int current = 0;
  RenderResult result;
  uint64_t& done = result.frames;
  uint64_t asked = 0;  // frames rendered or being rendered
  bool stopped = false;
  TuneEnd tuneEnd;
  init(tuneEnd, sampleRate);
  const auto start = std::chrono::steady_clock::now();
  auto lastReport = start;

  // A chunk rendered: to the tune's end and the sink.
  const auto hand = [&](const float* chunk, uint32_t n, PlayerState stateAfter) {
    // Without a length: up to the end of the tune.
    const uint32_t keep = fixedLength ? n : observe(tuneEnd, chunk, n, stateAfter);
    if (!sink(chunk, keep)) {
      result.stoppedBySink = true;
      return false;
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
    return true;
  };
  // The chunk whose span renders on the span thread, if any.
  bool pending = false;
  uint32_t pendingFrames = 0;
  PlayerState pendingState = PlayerState::Stopped;
  // waited: closeSpan has waited for its span since.
  const auto handPending = [&](bool waited) {
    if (!pending) return true;
    pending = false;
    if (!waited) flushSpan(engine);
    return hand(chunks[current ^ 1].data(), pendingFrames, pendingState);
  };

  for (;;) {
    // The chunk late, where what comes next depends on it.
    if (pending && (player.state != PlayerState::Playing || (stopRequested && !stopped && asked == stopFrame))) {
      if (!handPending(false)) break;
    }
    if (stopRequested && !stopped && asked == stopFrame) {
      // The span thread first: no call of it may come once the store is let go.
      spanThread.reset();
      setSpanStore(engine, nullptr);
      spans.reset();
      stop(player, length.fade);
      stopped = true;
    }
    if (fixedLength && asked >= total) break;
    if (!fixedLength && tuneEnd.ended) break;
    uint64_t want = chunkFrames;
    if (fixedLength) want = std::min<uint64_t>(want, total - asked);
    if (stopRequested && !stopped) want = std::min<uint64_t>(want, stopFrame - asked);
    if (!fixedLength) want = framesAllowed(tuneEnd, static_cast<uint32_t>(want));
    const auto n = static_cast<uint32_t>(want);
    float* chunk = chunks[current].data();
    render(player, chunk, n, false);
    asked += n;
    const PlayerState state = player.state;
    if (!spans) {
      if (!hand(chunk, n, state)) break;
      continue;
    }
    // Waits for the span before, then hands this one to the span thread.
    const bool closed = spanThread && closeSpan(engine);
    if (!spanThread) flushSpan(engine);
    if (closed) spanThread->renderClosed();
    if (!handPending(true)) break;
    if (closed) {
      pending = true;
      pendingFrames = n;
      pendingState = state;
      current ^= 1;
    } else if (!hand(chunk, n, state)) {
      break;
    }
  }
  if (!result.stoppedBySink) handPending(false);
  spanThread.reset();
  if (spans) setSpanStore(engine, nullptr);
  if (progress) std::fprintf(stderr, "\r%60s\r", "");
  return result;
}

}  // namespace orvo::tool
