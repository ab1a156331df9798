// The MIDI file reader on arbitrary bytes, and what `orvo build` does with a
// file it reads: build the tune, write the module and let the validator
// decide, each refusal with a message.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "orvo/bank.h"
#include "orvo/build_tune.h"
#include "format/module_writer.h"
#include "orvo/smf.h"
#include "player/module_validator.h"

namespace {

// A bank with 128 patches of defaults, so that every program is backed.
const orvo::tool::Bank& fullBank() {
  static const orvo::tool::Bank bank = [] {
    orvo::tool::Bank b;
    std::string error;
    std::vector<std::string> warnings;
    std::string text = "midi = \"x.mid\"\n";
    for (int p = 0; p < 128; ++p) text += "[[patch]]\nname = \"p" + std::to_string(p) + "\"\n";
    if (!orvo::tool::parseBank(text, "fuzz.toml", b, error, warnings)) {
      std::fprintf(stderr, "the fuzzer's bank: %s\n", error.c_str());
      std::abort();
    }
    return b;
  }();
  return bank;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orvo::tool::SmfFile smf;
  std::string error;
  if (!orvo::tool::readSmf(data, size, smf, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  orvo::Tune tune;
  std::vector<std::string> warnings;
  if (!orvo::tool::buildTune(smf, fullBank(), "fuzz.mid", tune, error, warnings)) {
    if (error.empty()) std::abort();
    return 0;
  }
  const std::vector<uint8_t> module = orvo::writeModule(tune);
  error.clear();
  if (!orvo::validateModule(module.data(), module.size(), error) && error.empty()) std::abort();
  return 0;
}
