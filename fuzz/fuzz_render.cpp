// Validate, read and render: every module the validator accepts plays
// without a fault, and every sample it gives is finite.
//
// The first input byte picks the sample rate (the player must refuse the
// ones the engine does not take); the rest is the module. One
// player is reused for every input, as the front interface reuses its one
// player, and each module lives in its own allocation that is freed after
// the run, so that anything the player keeps from an old module shows up.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "player/module_validator.h"
#include "player/tune_player.h"
#include "synth/engine/synth_engine.h"

namespace {

// The engine's range is 22,050 to 96,468 Hz; 8000 and 11025 must be refused.
constexpr int32_t kRates[] = {44100, 48000, 32000, 22050, 96000, 11025, 96468, 8000};
constexpr uint32_t kChunkFrames = 1000;   // not a multiple of the block length
constexpr uint32_t kMaxFrames = 12000;    // about a quarter second per input

orvo::TunePlayer player;
float output[2 * kChunkFrames];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const int32_t rate = kRates[data[0] % (sizeof kRates / sizeof kRates[0])];
  const size_t moduleSize = size - 1;
  std::string error;
  if (!orvo::validateModule(data + 1, moduleSize, error, rate)) return 0;

  auto module = std::make_unique<uint8_t[]>(moduleSize);
  std::memcpy(module.get(), data + 1, moduleSize);
  player.timeUnitsPerSecond = 1000;
  const bool opened = orvo::open(player, module.get(), rate);
  // The validator accepted the module, so only the rate can be refused.
  if (opened != orvo::sampleRateSupported(rate)) std::abort();
  if (!opened) return 0;
  orvo::play(player, 0);
  for (uint32_t done = 0; done < kMaxFrames; done += kChunkFrames) {
    orvo::render(player, output, kChunkFrames, false);
    for (uint32_t i = 0; i < 2 * kChunkFrames; ++i)
      if (!std::isfinite(output[i])) {
        std::fprintf(stderr, "non-finite sample %g at frame %u (%s), rate %d\n", static_cast<double>(output[i]),
                     done + i / 2, i % 2 ? "right" : "left", rate);
        std::abort();
      }
    if (!orvo::isPlaying(player)) break;
  }
  orvo::close(player);
  return 0;
}
