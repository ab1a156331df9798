// Sizes of the web build: the rate the page's audio context runs at, the
// largest block the worklet asks for, and the limits on what a dropped file
// may make the page hold.
#pragma once

#include <cstdint>

namespace orvo {

inline constexpr int32_t kWebSampleRate = 44100;
inline constexpr int kWebMaxBlockFrames = 1024;  // the worklet asks for 128
inline constexpr uint32_t kWebMaxModuleBytes = 16u << 20;
inline constexpr uint32_t kWebMaxNotes = 1u << 20;

static_assert(kWebMaxBlockFrames >= 128, "a render quantum must fit one block");

}  // namespace orvo
