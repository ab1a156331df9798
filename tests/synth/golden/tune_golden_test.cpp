// The whole compiled-in tune as the player renders it at 44,100 Hz: from the
// start to the last event and two seconds of tails, 1000 frames per call,
// hashed (FNV-1a 64 over the float samples' bits, as the Windows comparison
// does for its first 30 seconds). Any change to the engine, the sequencer or
// the tune's bytes that is heard shows here.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "data/tune_module.h"
#include "player/tune_player.h"
#include "synth/units/numeric.h"

namespace orvo {
namespace {

constexpr uint32_t kFramesPerCall = 1000;
constexpr uint32_t kTailCalls = 2 * 44100 / kFramesPerCall;
constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

TEST(CompiledInTune, WholeRenderMatchesStoredHash) {
  auto player = std::make_unique<TunePlayer>();
  player->timeUnitsPerSecond = 1000;
  ASSERT_TRUE(open(*player, tuneModule, 44100));
  play(*player, 0);
  std::vector<float> block(2 * kFramesPerCall);
  uint64_t hash = kFnvOffset;
  uint64_t frames = 0;
  uint32_t tail = 0;
  bool finite = true;
  while (tail < kTailCalls) {
    render(*player, block.data(), kFramesPerCall, false);
    frames += kFramesPerCall;
    for (float sample : block) {
      finite = finite && std::isfinite(sample);
      uint32_t bits = floatToBits(sample);
      for (int byte = 0; byte < 4; ++byte) {
        hash = (hash ^ (bits & 0xffu)) * kFnvPrime;
        bits >>= 8;
      }
    }
    if (player->state != PlayerState::Playing) ++tail;
  }
  EXPECT_TRUE(finite);
  EXPECT_EQ(frames, 8340000u);
  EXPECT_EQ(hash, 0xd7a6625801cb619aull) << "the tune renders as 0x" << std::hex << hash;
}

}  // namespace
}  // namespace orvo
