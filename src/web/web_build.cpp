// The builder of `orvo build` for the web page: a module from a patch bank
// (TOML text) and the MIDI file it names, both dropped on the page. The page
// then checks and plays the module like any other. This runs on the page's
// main thread only, in a WebAssembly module of its own (the bank reader
// needs C++ exceptions, which the playing module goes without).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "orvo/bank.h"
#include "orvo/build_tune.h"
#include "format/module_writer.h"
#include "orvo/smf.h"

#define ORVO_EXPORT extern "C" __attribute__((used, visibility("default")))

namespace {

std::vector<uint8_t> built;
std::string message;

}  // namespace

using namespace orvo;
using namespace orvo::tool;

// Builds from `bankSize` bytes of bank text and `midiSize` bytes of MIDI
// file; the names appear in messages. 1: the module is at orvo_built() and
// orvo_message() holds the warnings, one a line; 0: orvo_message() is the
// error (after any warnings).
ORVO_EXPORT int32_t orvo_build(const char* bankText, uint32_t bankSize, const uint8_t* midi, uint32_t midiSize,
                               const char* bankName, const char* midiName) {
  built.clear();
  message.clear();
  std::vector<std::string> warnings;
  std::string error;
  Bank bank;
  bool ok = parseBank(std::string_view(bankText, bankSize), bankName, bank, error, warnings);
  if (ok) checkSpeechTexts(bank.speechTexts, bankName, warnings);
  SmfFile smf;
  if (ok && !readSmf(midi, midiSize, smf, error)) {
    error = std::string(midiName) + ": " + error;
    ok = false;
  }
  Tune tune;
  if (ok) ok = buildTune(smf, bank, midiName, tune, error, warnings);
  if (ok) built = writeModule(tune);
  for (const std::string& w : warnings) message += "warning: " + w + "\n";
  if (!ok) message += error;
  return ok ? 1 : 0;
}

ORVO_EXPORT const uint8_t* orvo_built() { return built.data(); }
ORVO_EXPORT uint32_t orvo_built_size() { return uint32_t(built.size()); }
ORVO_EXPORT const char* orvo_message() { return message.c_str(); }
