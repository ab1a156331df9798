// Reading and validating the module a subcommand is given.
#include "orvo/module_file.h"

#include <algorithm>
#include <iostream>
#include <string_view>

#include "data/tune_module.h"
#include "orvo/input_file.h"
#include "player/module_validator.h"

namespace orvo::tool {

namespace {

// Always returns false, so that a caller can report and fail in one return statement.
bool report(const std::string& name, const std::string& message, std::string* error) {
  const std::string line = name + ": " + message;
  if (error)
    *error = line;
  else
    std::cerr << line << "\n";
  return false;
}

// What the file is instead, when it is one of the inputs of `orvo build`.
std::string notAModule(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string build = "; make a module from it with `orvo build " + name + " -o OUT.orvo`";
  if (bytes.size() >= 4 && std::equal(bytes.begin(), bytes.begin() + 4, "MThd"))
    return "this is a MIDI file, not a tune module" + build;
  // Only the first 4096 bytes are searched, or fewer in a shorter file. A zero byte among them
  // marks the file as binary and rules out the patch bank guess; an empty file matches nothing and
  // gets no hint.
  const std::string_view head(reinterpret_cast<const char*>(bytes.data()), std::min<size_t>(bytes.size(), 4096));
  const bool text = head.find('\0') == std::string_view::npos;
  if (text && (head.find("midi") != std::string_view::npos || head.find("[[patch]]") != std::string_view::npos ||
               head.find("[globals]") != std::string_view::npos || head.find("bank") != std::string_view::npos))
    return "this is a patch bank (TOML), not a tune module" + build;
  return {};
}

// The guess at another file type is made only after validation has failed, so a valid module that
// happens to contain "bank" is still accepted. When there is a guess, it replaces the validator's
// message.
bool check(const std::string& name, const std::vector<uint8_t>& bytes, int32_t sampleRate,
           std::string* error) {
  std::string message;
  if (!validateModule(bytes.data(), bytes.size(), message, sampleRate)) {
    std::string instead = notAModule(name, bytes);
    return report(name, instead.empty() ? message : instead, error);
  }
  return true;
}

}  // namespace

void addModuleArgument(CLI::App* cmd, ModuleArgument& module) {
  cmd->add_option("MODULE", module.path, "tune module file (.orvo), or builtin");
  cmd->add_flag("--builtin", module.builtin, "use the compiled-in tune instead of a file");
}

bool loadModuleFile(const std::string& path, std::vector<uint8_t>& bytes, int32_t sampleRate,
                    std::string* error) {
  std::string message;
  if (!readInputFile(path, bytes, message, "module")) {
    // Not passed through report(): the message already starts with the path, which would then
    // appear twice.
    if (error)
      *error = message;
    else
      std::cerr << message << "\n";
    return false;
  }
  // If validation fails, `bytes` still holds the rejected contents, so callers must go by the
  // result and not by whether it is empty.
  return check(path, bytes, sampleRate, error);
}

bool loadModule(const ModuleArgument& module, std::vector<uint8_t>& bytes, int32_t sampleRate,
                std::string* error) {
  // Both usage errors are thrown before anything is read. The path "builtin" together with
  // --builtin is refused here as well, because the path is not empty.
  if (module.builtin && !module.path.empty())
    throw CLI::ArgumentMismatch("give either MODULE or --builtin, not both");
  if (!module.builtin && module.path.empty())
    throw CLI::ArgumentMismatch("MODULE is required (a .orvo file, or --builtin)");
  // From here exactly one of the two was given. The literal path "builtin" counts as the
  // compiled-in tune, so a file of that name needs a path such as "./builtin".
  if (!module.isBuiltin()) return loadModuleFile(module.path, bytes, sampleRate, error);
  // The compiled-in tune is validated like a file, since the result also depends on the sample
  // rate.
  bytes.assign(tuneModule, tuneModule + tuneModuleSize);
  return check(module.name(), bytes, sampleRate, error);
}

}  // namespace orvo::tool
