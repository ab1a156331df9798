// Placeholder: the 'play' subcommand.
#include "orvo/commands.h"

namespace orvo::tool {
void registerPlay(CLI::App& app, int& exitCode) {
  auto* cmd = app.add_subcommand("play", "not built yet");
  cmd->callback([&exitCode] { exitCode = 2; });
}
}  // namespace orvo::tool
