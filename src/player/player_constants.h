// Sizes of the tune player and the limits of the module blocks it reads, in
// one place.
#pragma once

#include <cstdint>

namespace orvo {

inline constexpr int kEngineStorageBytes = 3145728;  // the engine record lives here
inline constexpr int kEventBufferBytes = 4096;       // one instant's messages and 0xFD
inline constexpr int kSpeechTextSlots = 256;
inline constexpr uint32_t kNoEvent = 0xFFFFFFFFu;    // no next instant
inline constexpr uint32_t kMaxGlobalParamBytes = 16384;
inline constexpr uint32_t kMaxPatchMapBytes = 1048576;
inline constexpr uint32_t kMaxSpeechBlockBytes = 8191;

static_assert(kEngineStorageBytes % 64 == 0);

}  // namespace orvo
