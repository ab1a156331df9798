// Placeholder: the 'events' subcommand.
#include "orvo/commands.h"

namespace orvo::tool {
void registerEvents(CLI::App& app, int& exitCode) {
  auto* cmd = app.add_subcommand("events", "not built yet");
  cmd->callback([&exitCode] { exitCode = 2; });
}
}  // namespace orvo::tool
