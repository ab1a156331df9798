// The vector width the voice path runs at: the 128-bit baseline (SSE2 on
// x86-64, the portable vectors elsewhere), AVX2 or AVX-512, chosen once per
// process. Every width gives the same bits; only the speed differs.
//
// ORVO_SIMD=sse2|avx2|avx512 in the environment asks for one width. A width
// this CPU lacks, or a value that names none, is said once on stderr, and the
// widest width the CPU has below the one asked for runs instead (the widest of
// all for an unknown value). Builds with the baseline only (the Windows
// player, the web page) read no environment.
#pragma once

#include <cstdint>

namespace orvo {

enum class SimdWidth : int32_t { Sse2, Avx2, Avx512 };
inline constexpr int kSimdWidthCount = 3;

// "sse2", "avx2", "avx512".
const char* simdWidthName(SimdWidth width);
// Built into this program and run by this CPU.
bool simdWidthAvailable(SimdWidth width);
// The width in use; the first call chooses it.
SimdWidth simdWidth();

// The x86 features the wide widths need, as bits.
enum : uint32_t {
  kSimdAvx2 = 1u << 0,
  kSimdAvx512F = 1u << 1,
  kSimdAvx512VL = 1u << 2,
  kSimdAvx512BW = 1u << 3,
  kSimdAvx512DQ = 1u << 4,
};
// The widest width, at most limit, that a CPU with these features runs.
SimdWidth widestSimdWidthFor(uint32_t features, SimdWidth limit);

// What ORVO_SIMD asks for: whether it is set to a known width, and which
// (always false in builds with the baseline only).
bool simdWidthRequested(SimdWidth* width);

}  // namespace orvo
