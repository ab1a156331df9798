// The 'build' subcommand: a module from a patch bank and the MIDI file it
// names, or with --dump the bank (and MIDI file) that rebuild a module.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

#include "orvo/bank.h"
#include "orvo/build_level.h"
#include "orvo/build_lyrics.h"
#include "orvo/build_tune.h"
#include "orvo/commands.h"
#include "orvo/input_file.h"
#include "orvo/module_file.h"
#include "format/module_writer.h"
#include "orvo/output_file.h"
#include "orvo/smf.h"
#include "player/module_validator.h"
#include "player/tune_player.h"

namespace orvo::tool {
namespace {

namespace fs = std::filesystem;

// Options for both directions: output, loudness, dictionary and strict are read by runBuild,
// dumpMidi by runDump, and a non-empty dump selects the latter.
struct BuildOptions {
  std::string input;
  std::string output;
  std::string dump;
  std::string dumpMidi;
  std::string loudness;  // LUFS, or "off"; empty: the bank's
  std::string dictionary = kDefaultPronouncingDictionary;
  bool strict = false;
};

bool writeFile(const std::string& path, const void* data, size_t size, const std::vector<std::string>& inputs) {
  std::string error;
  if (!writeOutputFile(path, data, size, inputs, error)) {
    std::cerr << error << "\n";
    return false;
  }
  return true;
}

int countNotes(const Tune& tune, int& channels) {
  int notes = 0;
  channels = 0;
  for (const TuneChannel& c : tune.channels) {
    // A record with 0 in value[1], the velocity, is a note-off, so three records with velocities
    // 100, 0 and 90 count as two notes.
    for (const TuneRecord& r : c.notes) notes += r.value[1] != 0;
    channels += !c.notes.empty();
  }
  return notes;
}

// Frames from the start to the last instant, as the player counts them
// (the duration `orvo info` gives).
uint64_t playedFrames(const std::vector<uint8_t>& module) {
  auto player = std::make_unique<TunePlayer>();
  player->timeUnitsPerSecond = 1000;
  if (!open(*player, module.data(), kToolSampleRate)) return 0;
  play(*player, 0);
  while (player->state == PlayerState::Playing) skipToNextInstant(*player);
  return player->framesPlayed;
}

// Returns the exit code: 2 for arguments it cannot use, 1 for a failed build or write, 0 once the
// module is on disk. Takes the options by value because it fills in an empty output name.
int runBuild(BuildOptions options) {
  if (options.output.empty()) {  // beside the input, with the module's extension
    fs::path out = options.input;
    out.replace_extension(".orvo");
    // The default name must differ from the input: song.mid gives song.orvo, but song.orvo stays
    // as it is, so the run stops before anything is built.
    if (out == fs::path(options.input)) {
      std::cerr << "orvo build: " << options.input << " already ends in .orvo; name the module to write with -o\n";
      return 2;
    }
    options.output = out.string();
  }
  // The level: the bank's loudness, or --loudness.
  BuildSettings settings;
  settings.dictionary = options.dictionary;
  settings.strict = options.strict;
  settings.outputName = options.output;
  if (options.loudness == "off") {
    settings.level = BuildSettings::Level::Off;
  } else if (!options.loudness.empty()) {
    char* end = nullptr;
    settings.loudness = std::strtod(options.loudness.c_str(), &end);
    // The whole text has to be a number: for -14x the parse stops at x and the value is refused.
    // The range test is negated so that a NaN, which fails both comparisons, is refused too.
    if (end == options.loudness.c_str() || *end != '\0' || !(settings.loudness >= -60.0 && settings.loudness <= 0.0)) {
      std::cerr << "orvo build: --loudness takes LUFS from -60 to 0, or off\n";
      return 2;
    }
    settings.level = BuildSettings::Level::Target;
  }
  BuiltModule built;
  const bool ok = buildModule(options.input, settings, built);
  // Printed before the result is looked at, so that with --strict the warnings that failed the
  // build are seen above the error.
  for (const std::string& w : built.warnings) std::cerr << "warning: " << w << "\n";
  if (!ok) {
    std::cerr << built.error << "\n";
    return 1;
  }
  const std::vector<uint8_t>& module = built.module;
  const Tune& tune = built.tune;
  const std::string& midiName = built.midiPath;
  const std::string& levelText = built.levelText;
  if (!writeFile(options.output, module.data(), module.size(), {options.input, midiName})) return 1;
  int channels = 0;
  int notes = countNotes(tune, channels);
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f", static_cast<double>(playedFrames(module)) / kToolSampleRate);
  std::cout << options.output << ": " << module.size() << " bytes, " << tune.patches.size() << " patches, "
            << channels << " channels with notes, " << notes << " notes, " << tune.speechTexts.size()
            << " speech texts, " << seconds << " s" << levelText << "\n";
  return 0;
}

// How the dumped bank names its MIDI file: relative to the bank's folder
// where it can, as the reader resolves it from there.
std::string midiNameInBank(const fs::path& bankPath, const fs::path& midiPath) {
  std::error_code ec;
  const fs::path bankFolder = fs::absolute(bankPath, ec).parent_path();
  const fs::path midi = fs::absolute(midiPath, ec);
  if (ec) return midiPath.string();
  // Works on the path text alone, so neither file has to exist yet: for /a/banks/x.toml and
  // /a/midi/x.mid the result is ../midi/x.mid.
  const fs::path relative = midi.lexically_normal().lexically_relative(bankFolder.lexically_normal());
  // Empty when no relative path can be formed, as between two drives; the absolute path is used
  // then.
  return relative.empty() ? midi.string() : relative.generic_string();
}

// The reverse of runBuild: reads the module into a Tune, refuses or warns about what a bank and a
// MIDI file cannot hold, then writes both files. Warnings do not change the exit code.
int runDump(const BuildOptions& options) {
  if (options.dumpMidi.empty()) {
    std::cerr << "orvo build: --dump BANK.toml needs --midi SONG.mid, the MIDI file for the module's events\n";
    return 2;
  }
  if (sameFile(options.dump, options.dumpMidi) || options.dump == options.dumpMidi) {
    std::cerr << "orvo build: --dump and --midi name the same file\n";
    return 2;
  }
  ModuleArgument argument;
  argument.path = options.input;
  std::vector<uint8_t> bytes;
  if (!loadModule(argument, bytes)) return 1;
  Tune tune;
  std::string error;
  if (!readTune(bytes.data(), bytes.size(), tune, error) || !checkTune(tune, argument.name(), error)) {
    std::cerr << argument.name() << ": " << error << "\n";
    return 1;
  }
  // A MIDI file header keeps ticks per beat in 15 bits; with the top bit set the field means SMPTE
  // time instead.
  if (tune.ticksPerBeat == 0 || tune.ticksPerBeat > 0x7FFF) {
    std::cerr << argument.name() << ": " << tune.ticksPerBeat
              << " ticks per beat cannot be a MIDI file's division (1..32767)\n";
    return 1;
  }
  // MIDI stores the denominator as an exponent of two. The test clears the lowest set bit: 8 & 7
  // is 0 and passes, while 6 & 5 is 4 and warns. Zero needs its own test, because it has no bit to
  // clear.
  for (const TuneGlobalEvent& e : tune.globalEvents)
    if (e.denominator == 0 || (e.denominator & (e.denominator - 1)) != 0)
      std::cerr << "warning: " << argument.name() << ": tick " << e.time << ": time signature denominator "
                << int(e.denominator) << " is no power of two; the MIDI file gets the next one\n";
  if (tune.globalParams.size() != kGlobalParamCount)
    std::cerr << "warning: " << argument.name() << ": global parameter block of " << tune.globalParams.size()
              << " bytes; the bank holds its first " << kGlobalParamCount << "\n";
  for (size_t p = 0; p < tune.patches.size(); ++p)
    if (tune.patches[p].polyphony == 0)
      std::cerr << "warning: " << argument.name() << ": program " << p
                << " has polyphony 0, which a bank cannot give\n";

  const fs::path bankPath = options.dump;
  const fs::path midiPath = options.dumpMidi;
  // The name stored in the bank has to be relative to the bank, not to the working folder, because
  // buildModule joins it to the bank's folder.
  Bank bank = tuneToBank(tune, midiNameInBank(bankPath, midiPath));
  std::string text = writeBank(bank);
  std::vector<uint8_t> midi = writeSmf(tuneToSmf(tune));
  // Both files are complete on disk before either replaces what was there.
  OutputFile midiOut, bankOut;
  const std::vector<std::string> inputs = {argument.isBuiltin() ? std::string() : argument.path};
  // The chain stops at the first failure, so neither commit is reached unless both files were
  // opened and written.
  if (!midiOut.open(midiPath.string(), inputs, error) || !midiOut.write(midi.data(), midi.size(), error) ||
      !bankOut.open(bankPath.string(), inputs, error) ||
      !bankOut.write(text.data(), text.size(), error) || !midiOut.commit(error) || !bankOut.commit(error)) {
    std::cerr << error << "\n";
    return 1;
  }
  std::cout << bankPath.string() << ": " << tune.patches.size() << " patches, " << tune.speechTexts.size()
            << " speech texts; events in " << midiPath.string() << "\n";
  return 0;
}

}  // namespace

// Runs the steps in order: read the input and the MIDI file, convert them to a tune, apply the
// strict setting, write and validate the module, then level it. A step that fails returns false at
// once, with its reason in `out.error`.
bool buildModule(const std::string& input, const BuildSettings& settings, BuiltModule& out) {
  out = BuiltModule{};
  std::vector<std::string>& warnings = out.warnings;
  std::string& error = out.error;
  Bank bank;
  std::vector<uint8_t> midiBytes;
  std::string& midiName = out.midiPath;
  // A MIDI file given alone is built with the starter bank.
  std::vector<uint8_t> inputBytes;
  std::string unread;
  // Content decides, not the extension: a MIDI file starts with MThd. The size is tested before
  // the four bytes are compared. An input that cannot be read goes on to readBank, whose error is
  // the one reported.
  const bool midiInput = readInputFile(input, inputBytes, unread, "input") && inputBytes.size() >= 4 &&
                         std::equal(inputBytes.begin(), inputBytes.begin() + 4, "MThd");
  if (midiInput) {
    if (!starterBank(bank, error)) return false;
    midiName = input;
    midiBytes = std::move(inputBytes);
  } else {
    bool ok = readBank(input, bank, error, warnings);
    if (ok) checkSpeechTexts(bank.speechTexts, input, warnings);
    if (!ok) return false;
    fs::path midiPath = bank.midi;
    if (midiPath.is_relative()) midiPath = fs::path(input).parent_path() / midiPath;
    midiName = midiPath.string();
    if (!readInputFile(midiName, midiBytes, error, "MIDI file")) {
      error += " (named by " + input + ")";
      return false;
    }
  }
  SmfFile smf;
  if (!readSmf(midiBytes.data(), midiBytes.size(), smf, error)) {
    error = midiName + ": " + error;
    return false;
  }
  Tune& tune = out.tune;
  // Lyrics sing through the pronouncing dictionary, when there is one.
  PronouncingDictionary dictionary;
  // Stays empty unless a dictionary was loaded; an empty std::function tests false, so buildTune
  // gets a null pointer and leaves the lyrics unsung.
  LyricSpeller speller;
  // Looks for a lyric (0x05) or text (0x01) event in some track, so that no dictionary is loaded
  // for a file without words. A plain text event passes too; which events are lyrics is settled in
  // buildTune.
  const bool lyrics = std::any_of(smf.tracks.begin(), smf.tracks.end(), [](const std::vector<SmfEvent>& t) {
    return std::any_of(t.begin(), t.end(), [](const SmfEvent& e) {
      return e.kind == SmfEvent::Kind::OtherMeta && (e.status == 0x05 || e.status == 0x01);
    });
  });
  if (lyrics && bank.standardControls && bank.speechTexts.empty()) {
    std::string why;
    if (loadPronouncingDictionary(settings.dictionary, dictionary, why))
      speller = lyricSpeller(dictionary, midiName);
    else
      warnings.push_back(why + "; the lyrics are not sung");
  }
  if (!buildTune(smf, bank, midiName, tune, error, warnings, speller ? &speller : nullptr)) return false;
  // Comes after buildTune so that warnings from the bank, the dictionary and the conversion are
  // all counted.
  if (settings.strict && !warnings.empty()) {
    error = "orvo build: " + std::to_string(warnings.size()) + (warnings.size() == 1 ? " warning" : " warnings") +
            ", and --strict makes " + (warnings.size() == 1 ? "it an error" : "them errors");
    return false;
  }
  // What a module may hold (instants within the event buffer, gaps within
  // 32 bits of frames, ...) is the validator's to decide.
  std::vector<uint8_t>& module = out.module;
  module = writeModule(tune);
  if (!validateModule(module.data(), module.size(), error, kToolSampleRate)) {
    error = midiName + ": the module would not play: " + error;
    return false;
  }
  // The level: the bank's loudness, or the one asked for.
  bool levelled = bank.levelled;
  double target = bank.loudness;
  // Level::Bank matches neither test and keeps the bank's values; Off and Target override them.
  if (settings.level == BuildSettings::Level::Off) levelled = false;
  if (settings.level == BuildSettings::Level::Target) {
    levelled = true;
    target = settings.loudness;
  }
  std::string& levelText = out.levelText;
  if (levelled) {
    LevelChange change;
    if (!levelTune(tune, target, change, error)) {
      error = settings.outputName + ": " + error;
      return false;
    }
    // levelTune works on the tune, so the bytes made earlier are out of date. They are written
    // again, and validated again because the first check covered the old bytes.
    module = writeModule(tune);
    if (!validateModule(module.data(), module.size(), error, kToolSampleRate)) {
      error = midiName + ": the module would not play: " + error;
      return false;
    }
    char text[160];
    // The peak is a linear amplitude, where 0.5 prints as -6.02 dBFS. Silence has no finite level,
    // so a peak of 0 prints as minus infinity.
    std::snprintf(text, sizeof text, ", loudness %.1f LUFS, peak %.2f dBFS%s%s", change.loudness,
                  change.peak > 0 ? 20.0 * std::log10(change.peak) : -HUGE_VAL,
                  change.limited ? ", the master limiting its peaks" : "",
                  change.peakLimited ? " (the peak allows no more gain)" : "");
    levelText = text;
  }
  return true;
}

void registerBuild(CLI::App& app, int& exitCode) {
  // Shared with the callback, which runs when the command line is parsed, after this function has
  // returned; a local struct would be gone by then.
  auto options = std::make_shared<BuildOptions>();
  auto* cmd = app.add_subcommand(
      "build", "make a module from a patch bank (TOML) and the MIDI file it names; --dump: the reverse");
  cmd->add_option("INPUT", options->input,
                  "the bank TUNE.toml, or a MIDI file to build with the starter bank; with --dump the module (or builtin)")
      ->required();
  cmd->add_option("-o,--output", options->output, "the module to write (default: INPUT with the extension .orvo)");
  cmd->add_option("--dump", options->dump, "write the module INPUT back as this bank (with --midi)");
  cmd->add_option("--midi", options->dumpMidi, "with --dump: the MIDI file to write the module's events to");
  cmd->add_option("--loudness", options->loudness,
                  "integrated loudness in LUFS the master gain is set for (default: the bank's, -14), or off");
  cmd->add_option("--dict", options->dictionary, "the pronouncing dictionary the lyrics are spelt with")
      ->capture_default_str();
  cmd->add_flag("--strict", options->strict, "treat dropped MIDI events and doubtful values as errors");
  cmd->callback([options, &exitCode] {
    if (!options->dump.empty() && !options->output.empty())
      throw CLI::ArgumentMismatch("give either -o (build) or --dump (the reverse), not both");
    if (options->dump.empty() && !options->dumpMidi.empty())
      throw CLI::ArgumentMismatch("--midi names the MIDI file of --dump");
    exitCode = options->dump.empty() ? runBuild(*options) : runDump(*options);
  });
}

}  // namespace orvo::tool
