// The 'events' subcommand: the event buffers the sequencer hands to the
// synthesizer, each with the output frame and tick of its instant.
#include <iostream>
#include <memory>
#include <string>

#include "orvo/commands.h"
#include "orvo/inspect.h"
#include "orvo/module_file.h"
#include "player/tune_player.h"

namespace orvo::tool {

namespace {

struct EventLines {
  std::string text;
};

// Called by the player with an event buffer; `context` is the EventLines that writeEvents set. A
// byte such as 0x9C is written as its two halves, 9 and c. The loop has no length to go by: 0xFD
// ends the buffer and is printed too, so a buffer without it would be read past its end.
void appendLine(void* context, const TunePlayer& player, const uint8_t* events) {
  static const char kHex[] = "0123456789abcdef";
  std::string& text = static_cast<EventLines*>(context)->text;
  text += std::to_string(player.framesPlayed);
  text += ' ';
  text += std::to_string(player.currentTime);
  for (const uint8_t* b = events;; ++b) {
    text += ' ';
    text += kHex[*b >> 4];
    text += kHex[*b & 15];
    if (*b == 0xFD) break;
  }
  text += '\n';
}

}  // namespace

// Plays the module without audio: skipToNextInstant moves from one instant to the next while
// appendLine collects the lines. A module that does not open gives no output.
void writeEvents(const std::vector<uint8_t>& module, int32_t sampleRate, std::ostream& out) {
  auto player = std::make_unique<TunePlayer>();
  player->timeUnitsPerSecond = 1000;
  if (!open(*player, module.data(), sampleRate)) return;
  EventLines lines;
  player->observer = appendLine;
  player->observerContext = &lines;
  play(*player, 0);
  while (player->state == PlayerState::Playing) {
    skipToNextInstant(*player);
    // Written out whenever more than 1 MiB (1,048,576 bytes) has gathered, which keeps a long tune
    // from piling up in memory; the rest follows after the loop.
    if (lines.text.size() > (1u << 20)) {
      out << lines.text;
      lines.text.clear();
    }
  }
  out << lines.text;
}

void registerEvents(CLI::App& app, int& exitCode) {
  auto* cmd = app.add_subcommand(
      "events", "print the event buffer of every instant: FRAME TICK BYTES (hex, ending with fd)");
  struct Options {
    ModuleArgument module;
    int32_t rate = kToolSampleRate;
  };
  auto options = std::make_shared<Options>();
  addModuleArgument(cmd, options->module);
  cmd->add_option("--rate", options->rate, "output rate in Hz that frames count at")
      ->capture_default_str()
      ->check(CLI::Range(kLowestSampleRate, kHighestSampleRate));
  cmd->callback([options, &exitCode] {
    std::vector<uint8_t> bytes;
    if (!loadModule(options->module, bytes, options->rate)) {
      exitCode = 1;
      return;
    }
    writeEvents(bytes, options->rate, std::cout);
    std::cout.flush();
    exitCode = 0;
  });
}

}  // namespace orvo::tool
