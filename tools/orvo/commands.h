// The orvo tool's subcommands. Each registers itself on the app and stores
// its exit code in `exitCode` when it runs: 0 done, 1 the module or input is
// invalid or unreadable, 2 usage error.
#pragma once

#include <CLI/CLI.hpp>

namespace orvo::tool {

void registerInfo(CLI::App& app, int& exitCode);
void registerEvents(CLI::App& app, int& exitCode);
void registerRender(CLI::App& app, int& exitCode);
void registerPlay(CLI::App& app, int& exitCode);
void registerSpeak(CLI::App& app, int& exitCode);
void registerBuild(CLI::App& app, int& exitCode);
void registerPlot(CLI::App& app, int& exitCode);

}  // namespace orvo::tool
