// The module validator on arbitrary bytes: it must return, with a message
// when it refuses, and never read outside the buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "player/module_validator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  if (!orvo::validateModule(data, size, error) && error.empty()) std::abort();
  return 0;
}
