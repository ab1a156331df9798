// The snapshot handed from the output thread to a display, and the one rule
// for the end of a tune.
#include "player/player_snapshot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "player/tune_end.h"

namespace orvo {
namespace {

// Every field of record n holds n, so that a torn record shows.
void fill(PlayerSnapshot& s, uint64_t n) {
  s.sequence = n;
  s.framesPlayed = n;
  s.renderNanos = n;
  s.renderedFrames = n;
  const float v = static_cast<float>(n % 1000000);
  s.mainMeter[0] = s.mainMeter[1] = v;
  for (auto& m : s.channelMeters) m[0] = m[1] = v;
  for (int32_t& c : s.voiceCounts) c = static_cast<int32_t>(n % 1000000);
}

bool whole(const PlayerSnapshot& s) {
  const float v = static_cast<float>(s.sequence % 1000000);
  bool ok = s.framesPlayed == s.sequence && s.renderNanos == s.sequence && s.renderedFrames == s.sequence &&
            s.mainMeter[0] == v && s.mainMeter[1] == v;
  for (const auto& m : s.channelMeters) ok = ok && m[0] == v && m[1] == v;
  for (int32_t c : s.voiceCounts) ok = ok && c == static_cast<int32_t>(s.sequence % 1000000);
  return ok;
}

TEST(SnapshotExchange, TheReaderGetsTheNewestWholeRecordWhileTheWriterRuns) {
  SnapshotExchange exchange;
  EXPECT_EQ(exchange.latest().sequence, 0u);
  fill(exchange.slot(), 1);
  exchange.publish();
  fill(exchange.slot(), 2);
  exchange.publish();
  EXPECT_EQ(exchange.latest().sequence, 2u);
  EXPECT_EQ(exchange.latest().sequence, 2u);  // nothing new: the same again

  std::atomic<bool> done{false};
  std::atomic<uint64_t> published{2};
  std::thread writer([&] {
    for (uint64_t n = 3; !done.load(std::memory_order_relaxed); ++n) {
      fill(exchange.slot(), n);
      exchange.publish();
      published.store(n, std::memory_order_relaxed);
    }
  });
  uint64_t last = 2;
  int torn = 0;
  int backwards = 0;
  // Reads until the writer has been seen well under way, however the
  // machine schedules the two.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int read = 0; (read < 200000 || last < 10000) && std::chrono::steady_clock::now() < limit; ++read) {
    const PlayerSnapshot& s = exchange.latest();
    torn += whole(s) ? 0 : 1;
    backwards += s.sequence < last ? 1 : 0;
    last = s.sequence;
  }
  done.store(true);
  writer.join();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(backwards, 0);
  EXPECT_GE(last, 10000u) << "the reader did not see the writer's records";
  EXPECT_EQ(exchange.latest().sequence, published.load());
}

// A block of n frames at one level, stereo.
std::vector<float> block(uint32_t frames, float level) { return std::vector<float>(2 * frames, level); }

TEST(TuneEnd, EndsOnASecondBelowHalfAStepAfterTheLastEvent) {
  constexpr int32_t kRate = 1000;
  const float quiet = 0.99f / 32768.0f;
  const float loud = 1.0f / 32768.0f;  // exactly half a step is not quiet
  TuneEnd end;
  init(end, kRate);

  // While the sequence runs, silence does not end the tune.
  EXPECT_EQ(observe(end, block(5000, 0.0f).data(), 5000, PlayerState::Playing), 5000u);
  EXPECT_FALSE(end.ended);
  // The block in which the last event goes out is not tail.
  EXPECT_EQ(observe(end, block(700, 0.0f).data(), 700, PlayerState::Finished), 700u);
  EXPECT_FALSE(end.ended);
  // 600 quiet frames, one loud one, then the count starts again.
  std::vector<float> tail = block(600, quiet);
  tail[2 * 599 + 1] = -loud;
  EXPECT_EQ(observe(end, tail.data(), 600, PlayerState::Finished), 600u);
  EXPECT_EQ(observe(end, block(999, quiet).data(), 999, PlayerState::Finished), 999u);
  EXPECT_FALSE(end.ended);
  // The thousandth quiet frame ends it: the block is kept up to it.
  EXPECT_EQ(observe(end, block(50, -quiet).data(), 50, PlayerState::Finished), 1u);
  EXPECT_TRUE(end.ended);
  EXPECT_EQ(framesAllowed(end, 64), 0u);

  // A sample that is not a number is never quiet.
  init(end, kRate);
  observe(end, block(1, 0.0f).data(), 1, PlayerState::Stopped);
  std::vector<float> nan = block(2000, 0.0f);
  nan[2 * 900] = std::nanf("");
  EXPECT_EQ(observe(end, nan.data(), 2000, PlayerState::Stopped), 1901u);
}

TEST(TuneEnd, ATailThatNeverFallsQuietEndsAtTheLimit) {
  TuneEnd end;
  init(end, 10);  // the limit is 6000 frames
  observe(end, block(1, 0.5f).data(), 1, PlayerState::Finished);
  EXPECT_EQ(framesAllowed(end, 5000), 5000u);
  EXPECT_EQ(observe(end, block(5000, 0.5f).data(), 5000, PlayerState::Finished), 5000u);
  EXPECT_EQ(framesAllowed(end, 5000), 1000u);
  EXPECT_EQ(observe(end, block(1000, 0.5f).data(), 1000, PlayerState::Finished), 1000u);
  EXPECT_TRUE(end.ended);
  reset(end);
  EXPECT_FALSE(end.ended);
  EXPECT_EQ(framesAllowed(end, 5000), 5000u);
}

}  // namespace
}  // namespace orvo
