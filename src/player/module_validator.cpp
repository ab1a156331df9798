// Placeholder: filled in with the module validator.
#include "player/module_validator.h"
namespace orvo {
bool validateModule(const uint8_t*, size_t, std::string& error) { error = "validator not built yet"; return false; }
}  // namespace orvo
