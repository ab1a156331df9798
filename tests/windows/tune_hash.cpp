// Renders the first 30 seconds of the compiled-in tune as the player does
// (44,100 Hz, from the start, 1000 frames per call) and prints the FNV-1a
// 64-bit hash of the float samples' bits. The Windows and Linux builds of the
// sound library must print the same line.
#include <cstdint>
#include <cstdio>

#include "data/tune_module.h"
#include "player/tune_player.h"
#include "synth/units/numeric.h"

namespace {

constexpr uint32_t kFramesPerCall = 1000;
constexpr uint32_t kCalls = 30 * 44100 / kFramesPerCall;
constexpr uint64_t kFnvOffset = 0xcbf29ce484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001b3ull;

orvo::TunePlayer player;
float block[kFramesPerCall * 2];

}  // namespace

int main() {
  player.timeUnitsPerSecond = 1000;
  player.opened = 0;
  if (!orvo::open(player, orvo::tuneModule, 44100)) {
    std::printf("the compiled-in tune does not open\n");
    return 1;
  }
  orvo::play(player, 0);
  uint64_t hash = kFnvOffset;
  for (uint32_t call = 0; call < kCalls; ++call) {
    orvo::render(player, block, kFramesPerCall, false);
    for (float sample : block) {
      uint32_t bits = orvo::floatToBits(sample);
      for (int byte = 0; byte < 4; ++byte) {
        hash = (hash ^ (bits & 0xffu)) * kFnvPrime;
        bits >>= 8;
      }
    }
  }
  orvo::close(player);
  std::printf("frames %u fnv1a64 %016llx\n", kCalls * kFramesPerCall, static_cast<unsigned long long>(hash));
  return 0;
}
