// The compiled-in tune module.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvo {
extern const uint8_t tuneModule[];
extern const size_t tuneModuleSize;
}  // namespace orvo
