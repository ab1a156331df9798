// The floats of a render to the 16-bit samples the output stream writes
// (convertSamples in audio/audio_stream.h, at kStreamFullScale), together
// with their largest magnitude, in one pass.
#pragma once

#include <cstdint>

namespace orvo::tool {

// out[i] = convertSample(in[i], kStreamFullScale); returns how many were
// clamped. `peak` becomes the largest of itself and every |in[i]|; not a
// number is passed over.
uint32_t convertWithPeak(int16_t* out, const float* in, uint32_t count, float& peak);
// The same at a given width: the x86-64 baseline, and AVX2 (only where the
// CPU has it). convertWithPeak takes the widest there is.
uint32_t convertWithPeakBaseline(int16_t* out, const float* in, uint32_t count, float& peak);
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
uint32_t convertWithPeakAvx2(int16_t* out, const float* in, uint32_t count, float& peak);
#endif

// The peak alone, for floats written as they are.
float peakOf(const float* samples, uint32_t count, float peak);

}  // namespace orvo::tool
