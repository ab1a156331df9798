// The 'plot' subcommand: a picture of a module (rendered as `orvo render`
// would) or of a WAV file: waveform envelope, loudness, spectrogram and, for
// a module, the notes by channel.
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "orvo/commands.h"
#include "orvo/module_file.h"
#include "orvo/plot_events.h"
#include "orvo/plot_page.h"
#include "orvo/plot_summary.h"
#include "orvo/render_loop.h"
#include "player/tune_player.h"

namespace orvo::tool {

namespace {

// The -1.0 in seconds stands for "no limit": both plotting paths treat a negative value as the
// whole file or tune, while 0 is a real length that yields no audio.
struct PlotOptions {
  ModuleArgument input;
  std::string output;
  bool svg = false;
  double seconds = -1.0;
};

// Audio files start with one of these; anything else is taken for a module.
bool looksLikeAudio(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer. A path that cannot be
  // opened counts as "not audio", so it goes on to plotModule and fails or loads there.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  char magic[4] = {};
  const ssize_t n = ::read(fd, magic, sizeof magic);
  ::close(fd);
  if (n != 4) return false;
  // magic holds four bytes without a terminator, so the comparison has to be bounded by length.
  for (const char* m : {"RIFF", "RF64", "FORM", "fLaC", "OggS"})
    if (std::memcmp(magic, m, 4) == 0) return true;
  return false;
}

// Reads the file in chunks, widens each to interleaved stereo and feeds it to the summary that
// writePlot draws. Returns the process exit code.
int plotAudio(const PlotOptions& o) {
  const std::string& path = o.input.path;
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::cerr << path << ": is a directory, not an audio file\n";
    return 1;
  }
  // libsndfile wants the format field zeroed before a file is opened for reading.
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    // There is no handle after a failed open, so the null argument asks for the library's last
    // open error.
    std::cerr << path << ": cannot read the audio file: " << sf_strerror(nullptr) << "\n";
    return 1;
  }
  // The two-channel limit is what lets the loop below take the first and last sample of a frame as
  // left and right.
  if (info.channels < 1 || info.channels > 2 || info.samplerate < 1000 || info.samplerate > 768000) {
    std::cerr << path << ": " << info.channels << " channels at " << info.samplerate
              << " Hz; the plot takes mono or stereo from 1000 to 768000 Hz\n";
    sf_close(file);
    return 1;
  }
  SummaryBuilder builder(info.samplerate);
  constexpr sf_count_t kChunk = 4096;
  std::vector<float> in(kChunk * info.channels), stereo(kChunk * 2);
  // The limit is in frames: 1.5 s at 44100 Hz gives 66150, read as 16 chunks of 4096 and a last
  // one of 614.
  const sf_count_t limit = o.seconds >= 0 ? static_cast<sf_count_t>(o.seconds * info.samplerate) : -1;
  sf_count_t done = 0;
  for (;;) {
    sf_count_t want = kChunk;
    if (limit >= 0) want = std::min(want, limit - done);
    if (want <= 0) break;
    const sf_count_t got = sf_readf_float(file, in.data(), want);
    if (got <= 0) break;
    for (sf_count_t i = 0; i < got; ++i) {
      // Mono (channels = 1) reads in[i] for both sides; stereo reads in[2i] and in[2i + 1].
      stereo[2 * i] = in[i * info.channels];
      stereo[2 * i + 1] = in[i * info.channels + info.channels - 1];
    }
    builder.add(stereo.data(), static_cast<uint32_t>(got));
    done += got;
  }
  // A read returns 0 both at the end of the file and on an error, so the error state tells them
  // apart. It must be fetched while the handle is still open.
  const int readError = sf_error(file);
  sf_close(file);
  if (readError != SF_ERR_NO_ERROR) {
    std::cerr << path << ": reading the audio file failed: " << sf_error_number(readError) << "\n";
    return 1;
  }
  TuneSummary& summary = builder.finish();
  std::string error;
  if (!writePlot(summary, std::filesystem::path(path).filename().string(), o.output, o.svg, {path}, error)) {
    std::cerr << error << "\n";
    return 1;
  }
  return 0;
}

int plotModule(const PlotOptions& o) {
  std::vector<uint8_t> bytes;
  if (!loadModule(o.input, bytes)) return 1;
  auto player = std::make_unique<TunePlayer>();
  // With 1000 units per second the player's positions are milliseconds.
  player->timeUnitsPerSecond = 1000;
  if (!open(*player, bytes.data(), kToolSampleRate)) {
    std::cerr << o.input.name() << ": the player rejects the module\n";
    return 1;
  }
  SummaryBuilder builder(kToolSampleRate);
  EventRecorder recorder;
  // Attached before play, so the recorder is in place when the first chunk is rendered.
  recorder.attach(*player);
  play(*player, 0);
  RenderLength length;
  length.seconds = o.seconds;
  const RenderResult result = renderChunks(*player, kToolSampleRate, length, isatty(STDERR_FILENO) != 0,
                                           [&](const float* chunk, uint32_t n) {
                                             builder.add(chunk, n);
                                             return true;
                                           });
  TuneSummary& summary = builder.finish();
  // Completes the same summary that writePlot draws next, and needs the player, so it stays ahead
  // of both close and writePlot.
  recorder.finish(*player, result.frames, summary);
  close(*player);
  const std::string title =
      o.input.isBuiltin() ? std::string("builtin") : std::filesystem::path(o.input.path).filename().string();
  std::string error;
  if (!writePlot(summary, title, o.output, o.svg, {o.input.isBuiltin() ? std::string() : o.input.path}, error)) {
    std::cerr << error << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

void registerPlot(CLI::App& app, int& exitCode) {
  // The callback runs during parsing, after this function has returned; its shared_ptr copy keeps
  // the options alive, and exitCode must outlive the parse.
  auto options = std::make_shared<PlotOptions>();
  auto* cmd = app.add_subcommand(
      "plot", "draw a module or a WAV file: envelope, loudness, spectrogram and (a module's) notes by channel");
  cmd->add_option("INPUT", options->input.path, "a module (.orvo), builtin, or a WAV file");
  cmd->add_flag("--builtin", options->input.builtin, "draw the compiled-in tune");
  cmd->add_option("-o,--output", options->output, "the picture to write (PNG, or SVG)")->required();
  cmd->add_flag("--svg", options->svg, "write SVG (also chosen by an output name ending in .svg)");
  // The range applies to values given by the user, so the -1.0 default is not rejected.
  cmd->add_option("--seconds", options->seconds, "length in seconds (default: the whole tune or file)")
      ->check(CLI::Range(0.0, 86400.0));
  cmd->callback([options, &exitCode] {
    const PlotOptions& o = *options;
    // The builtin tune and an empty path skip the file probe and go straight to plotModule.
    const bool audio = !o.input.isBuiltin() && !o.input.path.empty() && looksLikeAudio(o.input.path);
    exitCode = audio ? plotAudio(o) : plotModule(o);
  });
}

}  // namespace orvo::tool
