// Sizes of the output stream and its ring, in one place.
#pragma once

#include <cstdint>

namespace orvo {

inline constexpr int kOutputSampleRate = 44100;
inline constexpr int kOutputRingBytes = 65536;
inline constexpr int kOutputFrameBytes = 4;  // 16-bit stereo
inline constexpr int kOutputRingFrames = kOutputRingBytes / kOutputFrameBytes;
inline constexpr int kStreamFrameBufferFrames = 16384;
inline constexpr int kStreamAlignBytes = 32;  // 8 frames
inline constexpr int kOutputClamp = 32600;

static_assert((kOutputRingBytes & (kOutputRingBytes - 1)) == 0, "the ring wraps by masking");
static_assert(kStreamAlignBytes % kOutputFrameBytes == 0);
// One pass of the output thread renders at most a ring minus one alignment
// group, which always fits the stream's frame buffer.
static_assert((kOutputRingBytes - kStreamAlignBytes) / kOutputFrameBytes <= kStreamFrameBufferFrames);

}  // namespace orvo
