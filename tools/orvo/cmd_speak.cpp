// Placeholder: the 'speak' subcommand.
#include "orvo/commands.h"

namespace orvo::tool {
void registerSpeak(CLI::App& app, int& exitCode) {
  auto* cmd = app.add_subcommand("speak", "not built yet");
  cmd->callback([&exitCode] { exitCode = 2; });
}
}  // namespace orvo::tool
