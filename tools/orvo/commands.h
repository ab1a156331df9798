// The orvo tool's subcommands. Each registers itself on the app and stores
// its exit code in `exitCode` when it runs: 0 done, 1 the module or input is
// invalid or unreadable, 2 usage error.
#pragma once

#include <CLI/CLI.hpp>

#include "audio/ring_device.h"

namespace orvo::tool {

void registerInfo(CLI::App& app, int& exitCode);
void registerEvents(CLI::App& app, int& exitCode);
void registerRender(CLI::App& app, int& exitCode);
// `orvo play` plays through the platform's ring device, or through `device`.
void registerPlay(CLI::App& app, int& exitCode, RingDevice* device = nullptr);
void registerSpeak(CLI::App& app, int& exitCode);
void registerBuild(CLI::App& app, int& exitCode);
void registerPlot(CLI::App& app, int& exitCode);

}  // namespace orvo::tool
