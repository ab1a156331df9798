// Placeholder: the 'render' subcommand.
#include "orvo/commands.h"

namespace orvo::tool {
void registerRender(CLI::App& app, int& exitCode) {
  auto* cmd = app.add_subcommand("render", "not built yet");
  cmd->callback([&exitCode] { exitCode = 2; });
}
}  // namespace orvo::tool
