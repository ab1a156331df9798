#include "synth/units/simd.h"

#ifdef ORVO_SIMD_WIDE
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#endif

namespace orvo {

namespace {

constexpr const char* kNames[kSimdWidthCount] = {"sse2", "avx2", "avx512"};

#ifdef ORVO_SIMD_WIDE
// What this CPU (and its operating system) runs of the wide widths' features.
uint32_t cpuFeatures() {
  uint32_t f = 0;
  if (__builtin_cpu_supports("avx2")) f |= kSimdAvx2;
  if (__builtin_cpu_supports("avx512f")) f |= kSimdAvx512F;
  if (__builtin_cpu_supports("avx512vl")) f |= kSimdAvx512VL;
  if (__builtin_cpu_supports("avx512bw")) f |= kSimdAvx512BW;
  if (__builtin_cpu_supports("avx512dq")) f |= kSimdAvx512DQ;
  return f;
}

bool cpuHas(SimdWidth width) { return widestSimdWidthFor(cpuFeatures(), width) == width; }

SimdWidth widestAvailable(SimdWidth limit) { return widestSimdWidthFor(cpuFeatures(), limit); }

// The width to use, and what to say about it (once, by the caller that
// settles the choice).
SimdWidth choose(const char** complaint, const char** asked) {
  *complaint = nullptr;
  *asked = std::getenv("ORVO_SIMD");
  if (*asked == nullptr || **asked == '\0') return widestAvailable(SimdWidth::Avx512);
  SimdWidth want;
  if (!simdWidthRequested(&want)) {
    *complaint = "names no width (sse2, avx2 or avx512)";
    return widestAvailable(SimdWidth::Avx512);
  }
  const SimdWidth use = widestAvailable(want);
  if (use != want) *complaint = "is a width this CPU lacks";
  return use;
}
#endif

}  // namespace

const char* simdWidthName(SimdWidth width) { return kNames[static_cast<int>(width)]; }

SimdWidth widestSimdWidthFor(uint32_t features, SimdWidth limit) {
  // The AVX-512 tier's 128- and 256-bit code uses all 32 registers and the
  // byte, word and quadword forms: a CPU with the 512-bit foundation alone
  // runs the AVX2 tier.
  constexpr uint32_t kAvx512 = kSimdAvx512F | kSimdAvx512VL | kSimdAvx512BW | kSimdAvx512DQ;
  constexpr uint32_t kNeeds[kSimdWidthCount] = {0, kSimdAvx2, kSimdAvx2 | kAvx512};
  int w = static_cast<int>(limit);
  while (w > 0 && (features & kNeeds[w]) != kNeeds[w]) --w;
  return static_cast<SimdWidth>(w);
}

// Builds with the baseline only (the Windows player, the web page) read no
// environment and ask the CPU nothing.
#ifndef ORVO_SIMD_WIDE

bool simdWidthAvailable(SimdWidth width) { return width == SimdWidth::Sse2; }

bool simdWidthRequested(SimdWidth*) { return false; }

SimdWidth simdWidth() { return SimdWidth::Sse2; }

#else

bool simdWidthAvailable(SimdWidth width) { return cpuHas(width); }

bool simdWidthRequested(SimdWidth* width) {
  const char* asked = std::getenv("ORVO_SIMD");
  if (asked == nullptr) return false;
  for (int w = 0; w < kSimdWidthCount; ++w) {
    if (std::strcmp(asked, kNames[w]) == 0) {
      *width = static_cast<SimdWidth>(w);
      return true;
    }
  }
  return false;
}

SimdWidth simdWidth() {
  // An atomic rather than a function-local static, whose guard would bring
  // the C++ runtime's locking along.
  static std::atomic<int32_t> chosen{-1};
  int32_t w = chosen.load(std::memory_order_relaxed);
  if (w >= 0) return static_cast<SimdWidth>(w);
  const char* complaint;
  const char* asked;
  const int32_t found = static_cast<int32_t>(choose(&complaint, &asked));
  if (chosen.compare_exchange_strong(w, found, std::memory_order_relaxed)) {
    w = found;
    if (complaint != nullptr) {
      std::fprintf(stderr, "orvo: ORVO_SIMD=%s %s; using %s\n", asked, complaint,
                   simdWidthName(static_cast<SimdWidth>(found)));
    }
  }
  return static_cast<SimdWidth>(w);
}

#endif

}  // namespace orvo
