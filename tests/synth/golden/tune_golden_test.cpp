// The whole compiled-in tune as the player renders it at 44,100 Hz: from the
// start to the last event and two seconds of tails, 1000 frames per call,
// hashed (FNV-1a 64 over the float samples' bits, as the Windows comparison
// does for its first 30 seconds). Any change to the engine, the sequencer or
// the tune's bytes that is heard shows here. The same render split over 2, 7
// and every core must give the same bits.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <semaphore>
#include <thread>
#include <vector>

#include "data/tune_module.h"
#include "player/tune_player.h"
#include "synth/engine/span_render.h"
#include "synth/units/numeric.h"
#ifdef ORVO_HAVE_TASK_POOL
#include "orvo/task_pool.h"
#endif

namespace orvo {
namespace {

constexpr uint32_t kFramesPerCall = 1000;
constexpr uint32_t kTailCalls = 2 * 44100 / kFramesPerCall;
constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

constexpr uint64_t kTuneHash = 0xd7a6625801cb619aull;

struct TuneRender {
  uint64_t hash = kFnvOffset;
  uint64_t frames = 0;
  bool finite = true;
};

void hashFrames(TuneRender& r, const std::vector<float>& block) {
  for (float sample : block) {
    r.finite = r.finite && std::isfinite(sample);
    uint32_t bits = floatToBits(sample);
    for (int byte = 0; byte < 4; ++byte) {
      r.hash = (r.hash ^ (bits & 0xffu)) * kFnvPrime;
      bits >>= 8;
    }
  }
}

enum class Spans { Flushed, Closed };

// Up to maxFrames frames (about: whole calls). With `spans`, over spans of
// blocks: each call's frames flushed before they are read (the calls end
// inside blocks), or each span closed after the call and rendered on a thread
// of its own while the next call records, a call's frames read once the next
// closeSpan has waited for them.
TuneRender renderTune(const TaskRunner* runner, uint64_t maxFrames = UINT64_MAX, SpanStore* spans = nullptr,
                      uint32_t framesPerCall = kFramesPerCall, Spans how = Spans::Flushed) {
  auto player = std::make_unique<TunePlayer>();
  player->timeUnitsPerSecond = 1000;
  setTaskRunner(*player, runner);
  TuneRender r;
  if (!open(*player, tuneModule, 44100)) return r;
  play(*player, 0);
  if (spans != nullptr) setSpanStore(player->engine(), spans);
  std::binary_semaphore go{0};
  std::atomic<bool> stop{false};
  std::thread renderer;
  if (how == Spans::Closed) {
    renderer = std::thread([&] {
      for (;;) {
        go.acquire();
        if (stop) return;
        renderClosedSpan(spans);
      }
    });
  }
  std::vector<float> blocks[2];
  for (std::vector<float>& b : blocks) b.resize(2 * framesPerCall);
  int current = 0;
  bool pending = false;  // the block before the current one is not read yet
  const uint32_t tailCalls = 2 * 44100 / framesPerCall;
  uint32_t tail = 0;
  while (tail < tailCalls && r.frames < maxFrames) {
    std::vector<float>& block = blocks[current];
    render(*player, block.data(), framesPerCall, false);
    if (how == Spans::Closed) {
      const bool closed = closeSpan(player->engine());
      if (pending) hashFrames(r, blocks[current ^ 1]);
      pending = closed;
      if (closed) {
        go.release();
      } else {
        hashFrames(r, block);
      }
      current ^= 1;
    } else {
      if (spans != nullptr) flushSpan(player->engine());
      hashFrames(r, block);
    }
    r.frames += framesPerCall;
    if (player->state != PlayerState::Playing) ++tail;
  }
  if (how == Spans::Closed) {
    flushSpan(player->engine());
    if (pending) hashFrames(r, blocks[current ^ 1]);
    stop = true;
    go.release();
    renderer.join();
  }
  return r;
}

TEST(CompiledInTune, WholeRenderMatchesStoredHash) {
  const TuneRender r = renderTune(nullptr);
  EXPECT_TRUE(r.finite);
  EXPECT_EQ(r.frames, 8340000u);
  EXPECT_EQ(r.hash, kTuneHash) << "the tune renders as 0x" << std::hex << r.hash;
}

#ifdef ORVO_HAVE_TASK_POOL
// Under the thread sanitizer, whose checks make a whole render take minutes,
// the first 20 seconds against the same on the calling thread alone.
#if defined(__SANITIZE_THREAD__)
constexpr uint64_t kThreadedFrames = 20 * 44100;
#else
constexpr uint64_t kThreadedFrames = UINT64_MAX;
#endif

TEST(CompiledInTune, SameBitsOnEveryThreadCount) {
  const TuneRender alone = renderTune(nullptr, kThreadedFrames);
  for (const int threads : {1, 2, 7, tool::availableCores()}) {
    SCOPED_TRACE(threads);
    tool::TaskPool pool(threads);
    const TaskRunner runner = pool.runner();
    const TuneRender r = renderTune(&runner, kThreadedFrames);
    EXPECT_EQ(r.frames, alone.frames);
    EXPECT_EQ(r.hash, alone.hash) << "on " << threads << " threads the tune renders as 0x" << std::hex << r.hash;
  }
}

TEST(CompiledInTune, SameBitsOverSpansOnEveryThreadCount) {
  const TuneRender alone = renderTune(nullptr, kThreadedFrames);
  auto spans = std::make_unique<SpanStore>();
  for (const int threads : {1, 2, 7, tool::availableCores()}) {
    SCOPED_TRACE(threads);
    tool::TaskPool pool(threads);
    const TaskRunner runner = pool.runner();
    const TuneRender r = renderTune(threads > 1 ? &runner : nullptr, kThreadedFrames, spans.get());
    EXPECT_EQ(r.frames, alone.frames);
    EXPECT_EQ(r.hash, alone.hash) << "over spans on " << threads << " threads the tune renders as 0x" << std::hex
                                  << r.hash;
  }
}

// Spans closed after calls of a span's frames and rendered beside the
// control step, each starting while the one before it ends where it may.
TEST(CompiledInTune, SameBitsOverClosedSpansOnEveryThreadCount) {
  const uint32_t frames = kSpanBlocks * 128;
  const TuneRender alone = renderTune(nullptr, kThreadedFrames, nullptr, frames);
  auto spans = std::make_unique<SpanStore>();
  for (const int threads : {1, 2, 7, tool::availableCores()}) {
    SCOPED_TRACE(threads);
    tool::TaskPool pool(threads);
    const TaskRunner runner = pool.runner();
    spans->threads = threads;
    const TuneRender r =
        renderTune(threads > 1 ? &runner : nullptr, kThreadedFrames, spans.get(), frames, Spans::Closed);
    EXPECT_EQ(r.frames, alone.frames);
    EXPECT_EQ(r.hash, alone.hash) << "over closed spans on " << threads << " threads the tune renders as 0x"
                                  << std::hex << r.hash;
  }
}
#endif

}  // namespace
}  // namespace orvo
