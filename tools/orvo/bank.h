// The patch bank: a TOML file naming the MIDI file, the global parameters,
// the patches in program order, the channels' starting programs and the
// speech texts. Layout and defaults are described in docs/bank.md.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "format/module_writer.h"

namespace orvo::tool {

struct Bank {
  std::string midi;           // as written in the bank (relative to the bank's folder)
  uint32_t ticksPerBeat = 0;  // 0: the MIDI file's division
  std::array<uint8_t, kGlobalParamCount> globals{};
  std::vector<TunePatch> patches;
  std::array<int, kChannelCount> startPrograms;  // -1: none given
  std::vector<std::string> speechTexts;

  Bank() { startPrograms.fill(-1); }
};

// Reads bank text; `path` is used in messages only. False: `error` is one
// line "PATH:LINE: key 'NAME': fault". Warnings (values kept but doubtful)
// are appended in the same form.
bool parseBank(std::string_view text, const std::string& path, Bank& bank, std::string& error,
               std::vector<std::string>& warnings);

// Reads the file at `path`.
bool readBank(const std::string& path, Bank& bank, std::string& error, std::vector<std::string>& warnings);

// The bank as TOML: every parameter spelt out, mode values by name.
std::string writeBank(const Bank& bank);

}  // namespace orvo::tool
