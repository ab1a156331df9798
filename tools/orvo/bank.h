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

inline constexpr int kMidiPrograms = 128;
inline constexpr double kDefaultLoudness = -14.0;  // LUFS

struct Bank {
  std::string midi;           // as written in the bank (relative to the bank's folder)
  uint32_t ticksPerBeat = 0;  // 0: the MIDI file's division
  std::array<uint8_t, kGlobalParamCount> globals{};
  std::vector<TunePatch> patches;
  std::array<int, kChannelCount> startPrograms;  // -1: none given
  std::vector<std::string> speechTexts;

  // The standard controls, on unless the bank says controls = "as written":
  // MIDI programs through the program map, volume, expression, pan,
  // modulation, pitch bend and the sustain pedal mapped onto the module's
  // controllers (docs/bank.md). Off: programs and controllers 1 to 7 go into
  // the module as they are.
  bool standardControls = true;
  bool levelled = true;                  // false: the master as the bank writes it
  double loudness = kDefaultLoudness;    // LUFS the build sets the master gain for
  std::array<int, kMidiPrograms> programMap;  // patch of each MIDI program, -1: programDefault
  int programDefault = -1;                    // -1: the program number itself
  std::array<int, kChannelCount> channelPatch;  // by MIDI channel 0..15: pinned patch, -1: none
  int drumChannel = -1;                         // MIDI channel 0..15 that plays the kit, -1: none
  std::array<int, 128> drumMap;                 // patch of each drum key, -1: drumDefault
  int drumDefault = -1;
  int singer = kChannelCount - 1;  // MIDI channel 0..15 whose notes sing on engine channel 15

  Bank() {
    startPrograms.fill(-1);
    programMap.fill(-1);
    channelPatch.fill(-1);
    drumMap.fill(-1);
  }
};

// The starter bank compiled into the tool (src/data/banks/starter.toml),
// read into `bank` with its MIDI file left empty.
bool starterBank(Bank& bank, std::string& error);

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
