// Placeholder: the 'info' subcommand.
#include "orvo/commands.h"

namespace orvo::tool {
void registerInfo(CLI::App& app, int& exitCode) {
  auto* cmd = app.add_subcommand("info", "not built yet");
  cmd->callback([&exitCode] { exitCode = 2; });
}
}  // namespace orvo::tool
