// Streaming output: an output thread pulls float frames through a render
// callback and writes them as 16-bit stereo into a looping ring just behind
// its play cursor.
#pragma once

#include <cstdint>

namespace orvo {

using RenderCallback = void (*)(void* context, float* output, uint32_t frames);

}  // namespace orvo
