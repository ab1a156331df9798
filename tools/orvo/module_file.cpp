// Reading and validating the module a subcommand is given.
#include "orvo/module_file.h"

#include <iostream>

#include "data/tune_module.h"
#include "orvo/input_file.h"
#include "player/module_validator.h"

namespace orvo::tool {

namespace {

bool report(const std::string& name, const std::string& message, std::string* error) {
  const std::string line = name + ": " + message;
  if (error)
    *error = line;
  else
    std::cerr << line << "\n";
  return false;
}

bool check(const std::string& name, const std::vector<uint8_t>& bytes, int32_t sampleRate,
           std::string* error) {
  std::string message;
  if (!validateModule(bytes.data(), bytes.size(), message, sampleRate))
    return report(name, message, error);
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
    if (error)
      *error = message;
    else
      std::cerr << message << "\n";
    return false;
  }
  return check(path, bytes, sampleRate, error);
}

bool loadModule(const ModuleArgument& module, std::vector<uint8_t>& bytes, int32_t sampleRate,
                std::string* error) {
  if (module.builtin && !module.path.empty())
    throw CLI::ArgumentMismatch("give either MODULE or --builtin, not both");
  if (!module.builtin && module.path.empty())
    throw CLI::ArgumentMismatch("MODULE is required (a .orvo file, or --builtin)");
  if (!module.isBuiltin()) return loadModuleFile(module.path, bytes, sampleRate, error);
  bytes.assign(tuneModule, tuneModule + tuneModuleSize);
  return check(module.name(), bytes, sampleRate, error);
}

}  // namespace orvo::tool
