// The 'render' subcommand: plays a module through the tune player into a WAV
// file, 16-bit exactly as the output stream converts, or 32-bit float.
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "audio/audio_stream.h"
#include "orvo/chunk_pipe.h"
#include "orvo/commands.h"
#include "orvo/loudness_meter.h"
#include "orvo/module_file.h"
#include "orvo/pcm16.h"
#include "orvo/plot_events.h"
#include "orvo/plot_page.h"
#include "orvo/plot_summary.h"
#include "orvo/render_loop.h"
#include "orvo/wav_output.h"
#include "orvo/silence.h"
#include "orvo/task_pool.h"
#include "player/tune_end.h"
#include "player/tune_player.h"
#include "synth/units/numeric.h"

namespace orvo::tool {

namespace {

// Makes the player's time unit a millisecond, which is why --from can be passed to play
// unconverted.
constexpr int32_t kTimeUnitsPerSecond = 1000;
// The random waves' seed unless --seed says otherwise: one file, one render.
constexpr uint32_t kDefaultSeed = 1;

// For seconds and stopAt, -1.0 means "not given"; run compares with exactly that value before its
// range checks, so the defaults and those tests must change together.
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
  std::string plot;
  int threads = 0;  // 0: defaultThreads()
};

constexpr int kMaxThreads = 256;

// Sets exit code 2, which keeps bad arguments apart from the 1 used for failures while loading,
// rendering or writing. It does not end the run: the caller has to return.
bool usageError(const std::string& message, int& exitCode) {
  std::cerr << "orvo render: " << message << "\n";
  exitCode = 2;
  return false;
}

// Checks every option before touching a file, then loads, renders, commits the WAV, draws the
// picture and prints the report. Each return path leaves exitCode set.
void run(const Options& o, int& exitCode) {
  if (!sampleRateSupported(o.rate)) {
    usageError("--rate " + std::to_string(o.rate) + " is not supported (" + std::to_string(kLowestSampleRate) +
                   " to " + std::to_string(kHighestSampleRate) + " Hz)",
               exitCode);
    return;
  }
  // Written as a negated range so that NaN, which fails both comparisons, is refused as well.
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
  // Zero passes here and is replaced by defaultThreads() further down.
  if (o.threads < 0 || o.threads > kMaxThreads) {
    usageError("--threads must be between 1 and " + std::to_string(kMaxThreads) + " (0: the default)", exitCode);
    return;
  }
  // Solo is applied first and mute last, so mute wins: --solo 0,1 --mute 1 silences all channels,
  // frees 0 and 1, then silences 1 again, leaving only channel 0. Without --solo, just the muted
  // channels are silenced.
  bool silenced[kChannelCount] = {};
  if (!o.solo.empty()) {
    for (bool& s : silenced) s = true;
  }
  // The bounds check comes before the index is used on silenced. A channel listed twice does no
  // harm.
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

  // The picture is written after the WAV, so with one name it would take the recording's place.
  if (!o.plot.empty() && o.plot == o.output) {
    usageError("--plot and -o name the same file", exitCode);
    return;
  }
  // Declared before the player, so the buffer handed to open outlives it.
  std::vector<uint8_t> bytes;
  if (!loadModule(o.module, bytes, o.rate)) {
    exitCode = 1;
    return;
  }
  // Channels are silenced by editing the module's bytes, so this has to happen before open reads
  // them.
  silenceChannels(bytes, silenced);

  auto player = std::make_unique<TunePlayer>();
  player->timeUnitsPerSecond = kTimeUnitsPerSecond;
  setSeed(*player, o.seed);
  // The tool reads no engine meter.
  setMeterMode(*player, kMeterOff);
  const int threads = o.threads > 0 ? o.threads : defaultThreads();
  // With one thread the runner stays empty and no pool is requested.
  TaskRunner runner{};
  if (threads > 1) runner = toolPool(threads).runner();
  setTaskRunner(*player, &runner);
  if (!open(*player, bytes.data(), o.rate)) {
    std::cerr << o.module.name() << ": the player rejects the module\n";
    exitCode = 1;
    return;
  }

  // Opened only once the player has accepted the module, so a bad module does not get as far as
  // the output file.
  WavOutput wav;
  std::string error;
  if (!wav.open(o.output, {o.module.isBuiltin() ? std::string() : o.module.path}, o.rate, 2,
                o.asFloat ? SF_FORMAT_FLOAT : SF_FORMAT_PCM_16, error)) {
    std::cerr << error << "\n";
    exitCode = 1;
    return;
  }
  // The handle belongs to wav. It is used by the sink and for the error text, both before commit.
  SNDFILE* file = wav.file();

  const bool progress = isatty(STDERR_FILENO) != 0;
  play(*player, o.from);
  std::vector<short> pcm;
  // These totals are updated inside the pipe's callback, so they are read only after
  // output.finish(). With --float, clamped stays 0, because only the 16-bit conversion adds to it.
  uint64_t clamped = 0;
  float peak = 0.0f;
  // Integrated loudness (EBU R128) of exactly what is written.
  LoudnessMeter meter(o.rate);
  // The picture of what is rendered, with --plot.
  std::unique_ptr<SummaryBuilder> summary;
  // Attached only for --plot; its finish call is guarded by summary for the same reason.
  EventRecorder recorder;
  if (!o.plot.empty()) {
    summary = std::make_unique<SummaryBuilder>(o.rate);
    recorder.attach(*player);
  }
  const auto start = std::chrono::steady_clock::now();
  RenderLength length;
  length.seconds = o.seconds;
  length.stopAt = o.stopAt;
  length.fade = o.fade;
  // Peak, picture, conversion, loudness and writing on a thread of their own.
  ChunkPipe output([&](const float* chunk, uint32_t n) {
    // The picture is built from the float samples in both formats, ahead of any 16-bit conversion.
    if (summary) summary->add(chunk, n);
    sf_count_t written;
    if (o.asFloat) {
      // n counts stereo frames, so a chunk holds 2 * n samples.
      peak = peakOf(chunk, 2 * n, peak);
      written = sf_writef_float(file, chunk, n);
      meter.add(chunk, n);
    } else {
      pcm.resize(2 * size_t{n});
      clamped += convertWithPeak(pcm.data(), chunk, 2 * n, peak);
      written = sf_writef_short(file, pcm.data(), n);
      // Measures the converted samples rather than the chunk, so the loudness includes the effect
      // of rounding and clamping.
      meter.add(pcm.data(), n);
    }
    // A short write returns false, which reports the failure to the pipe.
    return written == static_cast<sf_count_t>(n);
  });
  RenderResult result = renderChunks(
      *player, o.rate, length, progress, [&](const float* chunk, uint32_t n) { return output.push(chunk, n); },
      threads);
  // A write can still fail after the last push has returned, so the result of finish is folded
  // into the same flag. The totals, the meter and the summary are read only below this point.
  if (!output.finish()) result.stoppedBySink = true;
  const uint64_t done = result.frames;
  // Taken after the pipe has finished, so the speed figure covers writing as well as rendering.
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Returns without committing the WAV; the error text is fetched while the handle is still there.
  if (result.stoppedBySink) {
    std::cerr << o.output << ": writing failed: " << sf_strerror(file) << "\n";
    exitCode = 1;
    return;
  }
  // Committed before the picture is drawn, so a failure in writePlot gives exit code 1 but comes
  // after the WAV is complete.
  if (!wav.commit(error)) {
    std::cerr << error << "\n";
    exitCode = 1;
    return;
  }
  if (summary) {
    TuneSummary& picture = summary->finish();
    recorder.finish(*player, done, picture);
    const std::string title = std::filesystem::path(o.output).filename().string();
    if (!writePlot(picture, title, o.plot, false, {o.module.isBuiltin() ? std::string() : o.module.path, o.output},
                   error)) {
      std::cerr << error << "\n";
        exitCode = 1;
      return;
    }
  }
  const double loudness = meter.integrated();
  const double seconds = static_cast<double>(done) / o.rate;
  // A peak of 0.5 gives 20 * log10(0.5), about -6.02 dBFS. A silent render has no logarithm to
  // take and reports minus infinity.
  const double peakDb = peak > 0.0f ? 20.0 * std::log10(static_cast<double>(peak)) : -INFINITY;
  // Ten seconds of audio made in two seconds of wall time prints as 5.0x; the test avoids dividing
  // by zero.
  const double speed = wall > 0.0 ? seconds / wall : 0.0;
  std::printf("%s: %.3f s, peak %.6f (%.2f dBFS), %llu samples clamped, loudness %.1f LUFS, %.1fx real time\n",
              o.output.c_str(), seconds, static_cast<double>(peak), peakDb,
              static_cast<unsigned long long>(clamped), loudness, speed);
  uint32_t mended = 0, resets = 0;
  getNonFiniteCounts(player->engine(), &mended, &resets);
  // Non-finite samples are reported but do not fail the render: the exit code is still 0.
  if (mended != 0 || resets != 0) {
    std::printf("%s: the arithmetic gave %u non-finite samples, set to 0; %u units reset\n", o.output.c_str(),
                mended, resets);
  }
  exitCode = 0;
}

}  // namespace

// Only declares the options; the ranges are checked in run, which answers a bad value with its own
// message and exit code 2.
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
  // The delimiter lets one argument carry several channels: --solo 0,3 fills the vector with 0 and
  // 3.
  cmd->add_option("--solo", options->solo, "play only the notes of these channels (0-15)")->delimiter(',');
  cmd->add_option("--mute", options->mute, "play no notes on these channels (0-15)")->delimiter(',');
  cmd->add_option("--plot", options->plot, "also draw what is rendered into this picture (PNG, or SVG by its name)");
  cmd->add_option("--threads", options->threads,
                  "threads to render with (default " + std::to_string(kDefaultThreads) +
                      ", at most the cores this runs on but one); the samples are the same for any number");
  // Holds the options by shared_ptr because it runs after this function has returned; exitCode is
  // held by reference and must still exist then.
  cmd->callback([options, &exitCode] { run(*options, exitCode); });
}

}  // namespace orvo::tool
