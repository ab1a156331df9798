// The patch bank reader on arbitrary text: it must return, with a message
// when it refuses; a bank it reads is written back as text that reads to the
// same bank.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "orvo/bank.h"

namespace {

// Sends each input through parse, write and parse again, then compares the two banks field by
// field. An abort is how a failure reaches the fuzzer, which keeps the input that caused it;
// returning 0 means the input passed, whether the bank was read or refused with a message.
bool sameBank(const orvo::tool::Bank& a, const orvo::tool::Bank& b) {
  // Equal patch counts are settled here, because the loop below indexes both lists with one
  // counter. Order counts: the same patches in another order are a different bank.
  if (a.midi != b.midi || a.ticksPerBeat != b.ticksPerBeat || a.globals != b.globals ||
      a.startPrograms != b.startPrograms || a.speechTexts != b.speechTexts || a.patches.size() != b.patches.size())
    return false;
  for (size_t i = 0; i < a.patches.size(); ++i) {
    const auto &p = a.patches[i], &q = b.patches[i];
    if (p.name != q.name || p.params != q.params || p.polyphony != q.polyphony || p.routes.size() != q.routes.size())
      return false;
    for (size_t r = 0; r < p.routes.size(); ++r)
      if (p.routes[r].source != q.routes[r].source || p.routes[r].amount != q.routes[r].amount ||
          p.routes[r].destination != q.routes[r].destination)
        return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The length travels with the view, since fuzzer input has no terminating zero and may hold
  // zeros inside.
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  orvo::tool::Bank bank;
  std::string error;
  std::vector<std::string> warnings;
  if (!orvo::tool::parseBank(text, "fuzz.toml", bank, error, warnings)) {
    if (error.empty()) std::abort();
    return 0;
  }
  const std::string written = orvo::tool::writeBank(bank);
  // A fresh bank, so that a field lost in writing cannot be hidden by its value from the first
  // read.
  orvo::tool::Bank again;
  warnings.clear();
  if (!orvo::tool::parseBank(written, "again.toml", again, error, warnings)) {
    std::fprintf(stderr, "a bank written back does not read: %s\n--- written:\n%s\n", error.c_str(), written.c_str());
    std::abort();
  }
  // Banks are compared, not texts, as one bank can be spelled in several ways.
  if (!sameBank(bank, again)) {
    std::fprintf(stderr, "a bank written back reads differently\n--- written:\n%s\n", written.c_str());
    std::abort();
  }
  return 0;
}
