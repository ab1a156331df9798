// The 'render' subcommand: plays a module through the tune player into a WAV
// file, 16-bit exactly as the output stream converts, or 32-bit float.
#include <ebur128.h>
#include <sndfile.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_stream.h"
#include "orvo/commands.h"
#include "orvo/module_file.h"
#include "player/tune_end.h"
#include "player/tune_player.h"
#include "synth/units/numeric.h"

namespace orvo::tool {

namespace {

constexpr int32_t kTimeUnitsPerSecond = 1000;
constexpr uint32_t kChunkFrames = 1024;
// The random waves' seed unless --seed says otherwise: one file, one render.
constexpr uint32_t kDefaultSeed = 1;

struct Options {
  ModuleArgument module;
  std::string output;
  double seconds = -1.0;
  int32_t from = 0;
  bool asFloat = false;
  double stopAt = -1.0;
  int32_t fade = 100;
  int32_t rate = kToolSampleRate;
  uint32_t seed = kDefaultSeed;
  std::vector<int> solo;
  std::vector<int> mute;
};

bool usageError(const std::string& message, int& exitCode) {
  std::cerr << "orvo render: " << message << "\n";
  exitCode = 2;
  return false;
}

// Every note record of a silenced channel becomes a note-off: its velocity
// steps (the fifth plane of the note list) are all set to 0.
void silenceChannels(std::vector<uint8_t>& bytes, const bool silenced[kChannelCount]) {
  TuneModule view{};
  if (!parse(view, bytes.data())) return;
  for (int c = 0; c < kChannelCount; ++c) {
    const uint32_t notes = view.channels[c].counts[0];
    if (!silenced[c] || notes == 0) continue;
    const size_t start = static_cast<size_t>(view.channels[c].lists[0] - bytes.data()) + 4u * notes;
    for (uint32_t i = 0; i < notes; ++i) bytes[start + i] = 0;
  }
}

void run(const Options& o, int& exitCode) {
  if (!sampleRateSupported(o.rate)) {
    usageError("--rate " + std::to_string(o.rate) + " is not supported (" + std::to_string(kLowestSampleRate) +
                   " to " + std::to_string(kHighestSampleRate) + " Hz)",
               exitCode);
    return;
  }
  if (o.seconds != -1.0 && !(o.seconds >= 0.0 && o.seconds <= 86400.0)) {
    usageError("--seconds must be between 0 and 86400", exitCode);
    return;
  }
  if (o.stopAt != -1.0 && !(o.stopAt >= 0.0 && o.stopAt <= 86400000.0)) {
    usageError("--stop-at must be between 0 and 86400000 ms", exitCode);
    return;
  }
  if (o.from < 0) {
    usageError("--from must not be negative", exitCode);
    return;
  }
  if (o.fade < 0) {
    usageError("--fade must not be negative", exitCode);
    return;
  }
  bool silenced[kChannelCount] = {};
  if (!o.solo.empty()) {
    for (bool& s : silenced) s = true;
  }
  for (int c : o.solo) {
    if (c < 0 || c >= kChannelCount) {
      usageError("--solo channel " + std::to_string(c) + " is not 0 to 15", exitCode);
      return;
    }
    silenced[c] = false;
  }
  for (int c : o.mute) {
    if (c < 0 || c >= kChannelCount) {
      usageError("--mute channel " + std::to_string(c) + " is not 0 to 15", exitCode);
      return;
    }
    silenced[c] = true;
  }

  std::vector<uint8_t> bytes;
  if (!loadModule(o.module, bytes, o.rate)) {
    exitCode = 1;
    return;
  }
  silenceChannels(bytes, silenced);

  auto player = std::make_unique<TunePlayer>();
  player->timeUnitsPerSecond = kTimeUnitsPerSecond;
  setSeed(*player, o.seed);
  if (!open(*player, bytes.data(), o.rate)) {
    std::cerr << o.module.name() << ": the player rejects the module\n";
    exitCode = 1;
    return;
  }

  SF_INFO info{};
  info.samplerate = o.rate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | (o.asFloat ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16);
  SNDFILE* file = sf_open(o.output.c_str(), SFM_WRITE, &info);
  if (file == nullptr) {
    std::cerr << o.output << ": cannot write the file: " << sf_strerror(nullptr) << "\n";
    exitCode = 1;
    return;
  }

  const bool fixedLength = o.seconds >= 0.0;
  const uint64_t total = fixedLength ? static_cast<uint64_t>(std::llround(o.seconds * o.rate)) : 0;
  const bool stopRequested = o.stopAt >= 0.0;
  const uint64_t stopFrame = stopRequested ? static_cast<uint64_t>(std::llround(o.stopAt * o.rate / 1000.0)) : 0;
  const bool progress = isatty(STDERR_FILENO) != 0;

  play(*player, o.from);
  std::vector<float> chunk(2 * kChunkFrames);
  std::vector<short> pcm(2 * kChunkFrames);
  uint64_t done = 0;
  uint64_t clamped = 0;
  float peak = 0.0f;
  bool stopped = false;
  TuneEnd tuneEnd;
  init(tuneEnd, o.rate);
  bool writeFailed = false;
  // Integrated loudness (EBU R128) of exactly what is written.
  ebur128_state* meter = ebur128_init(2, static_cast<unsigned long>(o.rate), EBUR128_MODE_I);
  const auto start = std::chrono::steady_clock::now();
  auto lastReport = start;

  for (;;) {
    if (stopRequested && !stopped && done == stopFrame) {
      stop(*player, o.fade);
      stopped = true;
    }
    if (fixedLength && done >= total) break;
    if (!fixedLength && tuneEnd.ended) break;
    uint64_t want = kChunkFrames;
    if (fixedLength) want = std::min<uint64_t>(want, total - done);
    if (stopRequested && !stopped) want = std::min<uint64_t>(want, stopFrame - done);
    if (!fixedLength) want = framesAllowed(tuneEnd, static_cast<uint32_t>(want));
    const auto n = static_cast<uint32_t>(want);
    render(*player, chunk.data(), n, false);

    // Without a length: up to the end of the tune.
    const uint32_t keep = fixedLength ? n : observe(tuneEnd, chunk.data(), n, player->state);
    for (uint32_t i = 0; i < 2 * keep; ++i) peak = std::max(peak, std::fabs(chunk[i]));
    sf_count_t written;
    if (o.asFloat) {
      written = sf_writef_float(file, chunk.data(), keep);
      if (meter) ebur128_add_frames_float(meter, chunk.data(), keep);
    } else {
      clamped += convertSamples(pcm.data(), chunk.data(), 2 * keep, kStreamFullScale);
      written = sf_writef_short(file, pcm.data(), keep);
      if (meter) ebur128_add_frames_short(meter, pcm.data(), keep);
    }
    if (written != static_cast<sf_count_t>(keep)) {
      writeFailed = true;
      break;
    }
    done += keep;

    if (progress) {
      const auto now = std::chrono::steady_clock::now();
      if (now - lastReport > std::chrono::milliseconds(200)) {
        lastReport = now;
        const double wall = std::chrono::duration<double>(now - start).count();
        const double audio = static_cast<double>(done) / o.rate;
        std::fprintf(stderr, "\rrendering %.1f s, %.1fx real time ", audio, wall > 0 ? audio / wall : 0.0);
      }
    }
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (progress) std::fprintf(stderr, "\r%60s\r", "");
  if (sf_close(file) != 0 || writeFailed) {
    std::cerr << o.output << ": writing the file failed\n";
    exitCode = 1;
    return;
  }
  double loudness = -HUGE_VAL;
  if (meter) {
    if (ebur128_loudness_global(meter, &loudness) != EBUR128_SUCCESS) loudness = -HUGE_VAL;
    ebur128_destroy(&meter);
  }
  const double seconds = static_cast<double>(done) / o.rate;
  const double peakDb = peak > 0.0f ? 20.0 * std::log10(static_cast<double>(peak)) : -INFINITY;
  const double speed = wall > 0.0 ? seconds / wall : 0.0;
  std::printf("%s: %.3f s, peak %.6f (%.2f dBFS), %llu samples clamped, loudness %.1f LUFS, %.1fx real time\n",
              o.output.c_str(), seconds, static_cast<double>(peak), peakDb,
              static_cast<unsigned long long>(clamped), loudness, speed);
  uint32_t mended = 0, resets = 0;
  getNonFiniteCounts(player->engine(), &mended, &resets);
  if (mended != 0 || resets != 0) {
    std::printf("%s: the arithmetic gave %u non-finite samples, set to 0; %u units reset\n", o.output.c_str(),
                mended, resets);
  }
  exitCode = 0;
}

}  // namespace

void registerRender(CLI::App& app, int& exitCode) {
  auto* cmd = app.add_subcommand("render", "render a module to a WAV file (16-bit as the player outputs, or --float)");
  auto options = std::make_shared<Options>();
  addModuleArgument(cmd, options->module);
  cmd->add_option("-o,--output", options->output, "the WAV file to write")->required();
  cmd->add_option("--seconds", options->seconds,
                  "length in seconds (default: until a second of silence after the last event)");
  cmd->add_option("--from", options->from, "start position in ms (default 0)");
  cmd->add_flag("--float", options->asFloat, "write 32-bit floats instead of 16-bit PCM");
  cmd->add_option("--stop-at", options->stopAt, "stop with a fade once this many ms have been rendered");
  cmd->add_option("--fade", options->fade, "fade time of --stop-at in ms (default 100)");
  cmd->add_option("--rate", options->rate,
                  "sample rate in Hz (default 44100; " + std::to_string(kLowestSampleRate) + " to " +
                      std::to_string(kHighestSampleRate) + ")");
  cmd->add_option("--seed", options->seed,
                  "seed of the sample-and-hold LFOs (default " + std::to_string(kDefaultSeed) +
                      "): the same seed renders the same samples");
  cmd->add_option("--solo", options->solo, "play only the notes of these channels (0-15)")->delimiter(',');
  cmd->add_option("--mute", options->mute, "play no notes on these channels (0-15)")->delimiter(',');
  cmd->callback([options, &exitCode] { run(*options, exitCode); });
}

}  // namespace orvo::tool
