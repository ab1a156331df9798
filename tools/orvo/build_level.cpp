#include "orvo/build_level.h"

#include <ebur128.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "audio/stream_constants.h"
#include "orvo/module_file.h"
#include "orvo/task_pool.h"
#include "player/tune_player.h"
#include "synth/engine/span_render.h"

namespace orvo::tool {
namespace {

constexpr uint32_t kChunkFrames = kSpanBlocks * kNominalBlockLength;  // a span at the tool's rate
constexpr double kQuiet = 1.0 / 32768.0;
constexpr uint64_t kTailSeconds = 10;
constexpr double kStepDb = 20.0 * 0.30102999566398120 / 16.0;  // 2^(1/16) in dB
constexpr double kMarginDb = 0.05;  // below the clamp, for the rounding of the gain stage
constexpr double kShortDb = 0.5;      // loudness short of the target that a limited tune may stay
constexpr double kLimiterAimDb = 0.5;  // the loudness a limiter takes, as a rule less
// Sixteen-bit output clamps at +-32600 of 32768.
constexpr double kClampLevel = static_cast<double>(kOutputClamp) / 32768.0;

// Global parameter bytes of the master compressor.
constexpr int kMode = 13, kStereoLink = 14, kAutoGain = 15, kLookahead = 16, kThreshold = 17, kRatio = 18,
              kAttack = 19, kRelease = 20, kOutGain = 21;

}  // namespace

bool measureLevel(const std::vector<uint8_t>& module, TuneLevel& level, std::string& error) {
  auto player = std::make_unique<TunePlayer>();
  player->timeUnitsPerSecond = 1000;
  // Every core, and no engine meters: the samples are the same.
  TaskPool& pool = toolPool();
  TaskRunner runner{};
  if (pool.threads() > 1) runner = pool.runner();
  setTaskRunner(*player, &runner);
  setMeterMode(*player, kMeterOff);
  if (!open(*player, module.data(), kToolSampleRate)) {
    error = "the player refuses the module built";
    return false;
  }
  std::unique_ptr<ebur128_state, void (*)(ebur128_state*)> meter(
      ebur128_init(2, kToolSampleRate, EBUR128_MODE_I), [](ebur128_state* s) { ebur128_destroy(&s); });
  if (!meter) {
    error = "the loudness meter cannot be set up";
    return false;
  }
  play(*player, 0);
  // With more threads than one, over spans of blocks.
  std::unique_ptr<SpanStore> spans;
  if (runner.run != nullptr) {
    spans = std::make_unique<SpanStore>();
    spans->threads = pool.threads();
    setSpanStore(player->engine(), spans.get());
  }
  std::vector<float> chunk(2 * kChunkFrames);
  float peak = 0;
  uint64_t done = 0, endFrame = 0, quiet = 0;
  bool ended = false;
  for (;;) {
    render(*player, chunk.data(), kChunkFrames, false);
    if (spans) flushSpan(player->engine());
    uint32_t keep = kChunkFrames;
    for (uint32_t i = 0; i < kChunkFrames; ++i) {
      const float l = std::fabs(chunk[2 * i]), r = std::fabs(chunk[2 * i + 1]);
      peak = std::max({peak, l, r});
      quiet = l < kQuiet && r < kQuiet ? quiet + 1 : 0;
      if (ended && quiet >= kToolSampleRate) {
        keep = i + 1;
        break;
      }
    }
    ebur128_add_frames_float(meter.get(), chunk.data(), keep);
    done += keep;
    if (!ended && player->state != PlayerState::Playing) {
      ended = true;
      endFrame = done;
    }
    if (keep < kChunkFrames || (ended && done >= endFrame + kTailSeconds * kToolSampleRate)) break;
  }
  if (spans) setSpanStore(player->engine(), nullptr);
  double loudness = -HUGE_VAL;
  if (ebur128_loudness_global(meter.get(), &loudness) != EBUR128_SUCCESS) loudness = -HUGE_VAL;
  level.loudness = loudness;
  level.peak = peak;
  level.frames = done;
  return true;
}

LevelChange setMasterGain(Tune& tune, const TuneLevel& measured, double target) {
  std::vector<uint8_t>& g = tune.globalParams;
  if (g.size() <= kOutGain) g.resize(kOutGain + 1, 0);
  LevelChange change;
  change.loudness = measured.loudness;
  change.peak = measured.peak;
  if (g[kMode] == 0) {  // off: a plain gain stage at unity
    g[kMode] = 1;
    g[kStereoLink] = 1;
    g[kAutoGain] = 0;
    g[kLookahead] = 0;
    g[kThreshold] = 127;
    g[kRatio] = 0;
    g[kAttack] = 0;
    g[kRelease] = 0;
    g[kOutGain] = 64;
  }
  if (!std::isfinite(measured.loudness) || measured.peak <= 0) return change;
  double wantDb = target - measured.loudness;
  const double roomDb = 20.0 * std::log10(kClampLevel / measured.peak) - kMarginDb;
  if (wantDb > roomDb) {
    wantDb = roomDb;
    change.peakLimited = true;
  }
  int steps = static_cast<int>(std::floor(wantDb / kStepDb + (change.peakLimited ? 0.0 : 0.5)));
  if (change.peakLimited || steps * kStepDb > roomDb) steps = static_cast<int>(std::floor(roomDb / kStepDb));
  steps = std::clamp(steps, -static_cast<int>(g[kOutGain]), 127 - static_cast<int>(g[kOutGain]));
  g[kOutGain] = static_cast<uint8_t>(g[kOutGain] + steps);
  change.steps = steps;
  change.loudness = measured.loudness + steps * kStepDb;
  change.peak = measured.peak * std::pow(10.0, steps * kStepDb / 20.0);
  return change;
}

bool levelTune(Tune& tune, double target, LevelChange& change, std::string& error, int rounds) {
  const std::vector<uint8_t>& g = tune.globalParams;
  const bool ours = g.size() <= kOutGain || g[kMode] == 0;  // the bank leaves the master to the build
  TuneLevel level;
  if (!measureLevel(writeModule(tune), level, error)) return false;
  change = setMasterGain(tune, level, target);
  change.renders = 1;
  for (int round = 0; ours && change.peakLimited && round < rounds; ++round) {
    const double shortDb = target - change.loudness;
    if (shortDb < kShortDb) break;
    std::vector<uint8_t>& p = tune.globalParams;
    // The peaks of the input (before the output gain) must stay shortDb
    // lower than they are now, and the limiting takes some loudness too:
    // aimed kLimiterAimDb lower still, one limited render is as a rule
    // enough. The threshold steps by 10/128 octave.
    const double gain = std::pow(2.0, (static_cast<int>(p[kOutGain]) - 64) / 16.0);
    const double peakIn = change.peak / gain;
    const double wanted = peakIn * std::pow(10.0, -(shortDb + kLimiterAimDb) / 20.0);
    const int threshold = static_cast<int>(std::floor(128.0 * (1.0 + std::log2(wanted / 8.0) / 10.0)));
    if (threshold < 1 || (change.limited && threshold >= p[kThreshold])) break;
    p[kMode] = 1;
    p[kStereoLink] = 1;
    p[kAutoGain] = 0;
    p[kLookahead] = 2;  // ms
    p[kThreshold] = static_cast<uint8_t>(std::min(threshold, 127));
    p[kRatio] = 127;
    p[kAttack] = 0;
    p[kRelease] = 90;
    p[kOutGain] = 64;
    change.limited = true;
    if (!measureLevel(writeModule(tune), level, error)) return false;
    ++change.renders;
    const bool limited = change.limited;
    const int renders = change.renders;
    change = setMasterGain(tune, level, target);
    change.limited = limited;
    change.renders = renders;
  }
  return true;
}

}  // namespace orvo::tool
