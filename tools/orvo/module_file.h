// Loading a tune module for a subcommand: read the file (or take the
// compiled-in tune), validate it, and hand back the bytes; on any fault print
// one line "FILE: message" on stderr so that the subcommand exits with 1.
//
// Use in a subcommand:
//
//   orvo::tool::ModuleArgument module;
//   orvo::tool::addModuleArgument(cmd, module);   // MODULE, or --builtin
//   cmd->callback([&] {
//     std::vector<uint8_t> bytes;
//     if (!orvo::tool::loadModule(module, bytes)) { exitCode = 1; return; }
//     ... open a TunePlayer on bytes.data() ...
//   });
//
// MODULE is a path; the literal MODULE "builtin" or the flag --builtin picks
// the compiled-in tune. Giving neither or both is a usage error: the
// callback throws a CLI::ParseError, which main turns into exit code 2.
// Validation simulates the sequencer at `sampleRate` (frame counts of every
// gap must fit 32 bits at that rate), so pass the rate the subcommand plays at.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <string>
#include <vector>

namespace orvo::tool {

inline constexpr int32_t kToolSampleRate = 44100;

struct ModuleArgument {
  std::string path;
  bool builtin = false;

  bool isBuiltin() const { return builtin || path == "builtin"; }
  // The name used in messages: the path, or "builtin".
  std::string name() const { return isBuiltin() ? std::string("builtin") : path; }
};

// Adds the positional MODULE and the --builtin flag to `cmd`.
void addModuleArgument(CLI::App* cmd, ModuleArgument& module);

// Reads and validates the module the argument names. False: the message is
// printed (or, with `error` given, stored there without the newline instead).
// Throws CLI::ArgumentMismatch when neither or both of MODULE and --builtin
// were given.
bool loadModule(const ModuleArgument& module, std::vector<uint8_t>& bytes,
                int32_t sampleRate = kToolSampleRate, std::string* error = nullptr);

// The same for a plain file path (no "builtin" shortcut).
bool loadModuleFile(const std::string& path, std::vector<uint8_t>& bytes,
                    int32_t sampleRate = kToolSampleRate, std::string* error = nullptr);

}  // namespace orvo::tool
