// The 'build' subcommand: a module from a patch bank and the MIDI file it
// names, or with --dump the bank (and MIDI file) that rebuild a module.
#include <filesystem>
#include <iostream>

#include "orvo/bank.h"
#include "orvo/build_tune.h"
#include "orvo/commands.h"
#include "orvo/input_file.h"
#include "orvo/module_file.h"
#include "format/module_writer.h"
#include "orvo/output_file.h"
#include "orvo/smf.h"
#include "player/module_validator.h"

namespace orvo::tool {
namespace {

namespace fs = std::filesystem;

struct BuildOptions {
  std::string input;
  std::string output;
  std::string dump;
  std::string dumpMidi;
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
    for (const TuneRecord& r : c.notes) notes += r.value[1] != 0;
    channels += !c.notes.empty();
  }
  return notes;
}

int runBuild(const BuildOptions& options) {
  if (options.output.empty()) {
    std::cerr << "orvo build: -o OUT.orvo is required\n";
    return 2;
  }
  BuiltModule built;
  const bool ok = buildModule(options.input, built);
  for (const std::string& w : built.warnings) std::cerr << "warning: " << w << "\n";
  if (!ok) {
    std::cerr << built.error << "\n";
    return 1;
  }
  if (options.strict && !built.warnings.empty()) {
    std::cerr << "orvo build: " << built.warnings.size() << " warnings, and --strict makes them errors\n";
    return 1;
  }
  const std::vector<uint8_t>& module = built.module;
  const Tune& tune = built.tune;
  if (!writeFile(options.output, module.data(), module.size(), {options.input, built.midiPath})) return 1;
  int channels = 0;
  int notes = countNotes(tune, channels);
  char seconds[32];
  std::snprintf(seconds, sizeof seconds, "%.2f", secondsAt(tune, songLength(tune)));
  std::cout << options.output << ": " << module.size() << " bytes, " << tune.patches.size() << " patches, "
            << channels << " channels with notes, " << notes << " notes, " << tune.speechTexts.size()
            << " speech texts, " << seconds << " s\n";
  return 0;
}

// How the dumped bank names its MIDI file: relative to the bank's folder
// where it can, as the reader resolves it from there.
std::string midiNameInBank(const fs::path& bankPath, const fs::path& midiPath) {
  std::error_code ec;
  const fs::path bankFolder = fs::absolute(bankPath, ec).parent_path();
  const fs::path midi = fs::absolute(midiPath, ec);
  if (ec) return midiPath.string();
  const fs::path relative = midi.lexically_normal().lexically_relative(bankFolder.lexically_normal());
  return relative.empty() ? midi.string() : relative.generic_string();
}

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
  if (tune.ticksPerBeat == 0 || tune.ticksPerBeat > 0x7FFF) {
    std::cerr << argument.name() << ": " << tune.ticksPerBeat
              << " ticks per beat cannot be a MIDI file's division (1..32767)\n";
    return 1;
  }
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
  Bank bank = tuneToBank(tune, midiNameInBank(bankPath, midiPath));
  std::string text = writeBank(bank);
  std::vector<uint8_t> midi = writeSmf(tuneToSmf(tune));
  // Both files are complete on disk before either replaces what was there.
  OutputFile midiOut, bankOut;
  const std::vector<std::string> inputs = {argument.isBuiltin() ? std::string() : argument.path};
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

bool buildModule(const std::string& bankPath, BuiltModule& out) {
  out = BuiltModule{};
  Bank bank;
  bool ok = readBank(bankPath, bank, out.error, out.warnings);
  if (ok) checkSpeechTexts(bank.speechTexts, bankPath, out.warnings);
  if (!ok) return false;
  fs::path midiPath = bank.midi;
  if (midiPath.is_relative()) midiPath = fs::path(bankPath).parent_path() / midiPath;
  out.midiPath = midiPath.string();
  std::vector<uint8_t> midiBytes;
  if (!readInputFile(out.midiPath, midiBytes, out.error, "MIDI file")) {
    out.error += " (named by " + bankPath + ")";
    return false;
  }
  SmfFile smf;
  if (!readSmf(midiBytes.data(), midiBytes.size(), smf, out.error)) {
    out.error = out.midiPath + ": " + out.error;
    return false;
  }
  if (!buildTune(smf, bank, out.midiPath, out.tune, out.error, out.warnings)) return false;
  // What a module may hold (instants within the event buffer, gaps within
  // 32 bits of frames, ...) is the validator's to decide.
  out.module = writeModule(out.tune);
  if (!validateModule(out.module.data(), out.module.size(), out.error, kToolSampleRate)) {
    out.error = out.midiPath + ": the module would not play: " + out.error;
    return false;
  }
  return true;
}

void registerBuild(CLI::App& app, int& exitCode) {
  auto options = std::make_shared<BuildOptions>();
  auto* cmd = app.add_subcommand(
      "build", "make a module from a patch bank (TOML) and the MIDI file it names; --dump: the reverse");
  cmd->add_option("INPUT", options->input, "the bank TUNE.toml; with --dump the module (or builtin)")->required();
  cmd->add_option("-o,--output", options->output, "the module to write");
  cmd->add_option("--dump", options->dump, "write the module INPUT back as this bank (with --midi)");
  cmd->add_option("--midi", options->dumpMidi, "with --dump: the MIDI file to write the module's events to");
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
