// Sizes of the tune player, in one place. The limits of the module blocks it
// reads are the format's (format/layout.h).
#pragma once

#include <cstdint>

namespace orvo {

inline constexpr int kEngineStorageBytes = 3145728;  // the engine record lives here
inline constexpr int kEventBufferBytes = 4096;       // one instant's messages and 0xFD

static_assert(kEngineStorageBytes % 64 == 0);

}  // namespace orvo
