// Placeholder: the 'build' subcommand.
#include "orvo/commands.h"

namespace orvo::tool {
void registerBuild(CLI::App& app, int& exitCode) {
  auto* cmd = app.add_subcommand("build", "not built yet");
  cmd->callback([&exitCode] { exitCode = 2; });
}
}  // namespace orvo::tool
