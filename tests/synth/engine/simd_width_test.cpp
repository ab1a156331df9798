// The width the voice path runs at is the one ORVO_SIMD asks for (CTest runs
// this program under each), and the filter stage gives the units' own
// samples and states at every width this CPU has.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "synth/engine/voice.h"
#include "synth/units/numeric.h"
#include "synth/units/simd.h"

namespace orvo {
namespace {

TEST(SimdWidth, TheWidthAskedForRuns) {
  SimdWidth asked;
  if (!simdWidthRequested(&asked)) GTEST_SKIP() << "ORVO_SIMD is not set";
  EXPECT_EQ(simdWidth(), asked) << simdWidthName(simdWidth()) << " runs";
}

// The AVX-512 tier runs only where the CPU has every AVX-512 part its code
// uses; otherwise the next width down that it has.
TEST(SimdWidth, TheWidestWidthTheFeaturesRun) {
  constexpr uint32_t kAll = kSimdAvx2 | kSimdAvx512F | kSimdAvx512VL | kSimdAvx512BW | kSimdAvx512DQ;
  const struct {
    uint32_t features;
    SimdWidth limit;
    SimdWidth want;
  } cases[] = {
      {kAll, SimdWidth::Avx512, SimdWidth::Avx512},
      {kAll, SimdWidth::Avx2, SimdWidth::Avx2},
      {kAll, SimdWidth::Sse2, SimdWidth::Sse2},
      {kSimdAvx2 | kSimdAvx512F, SimdWidth::Avx512, SimdWidth::Avx2},
      {kAll & ~kSimdAvx512VL, SimdWidth::Avx512, SimdWidth::Avx2},
      {kAll & ~kSimdAvx512BW, SimdWidth::Avx512, SimdWidth::Avx2},
      {kAll & ~kSimdAvx512DQ, SimdWidth::Avx512, SimdWidth::Avx2},
      {kAll & ~kSimdAvx2, SimdWidth::Avx512, SimdWidth::Sse2},
      {0, SimdWidth::Avx512, SimdWidth::Sse2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(widestSimdWidthFor(c.features, c.limit), c.want)
        << "features " << c.features << ", at most " << simdWidthName(c.limit);
  }
}

// Filters of every mode, more than the widest batch holds, with coefficients
// and inputs spread so that no two lanes agree, against each filter's own
// render; in place, block after block, the states compared too.
TEST(SimdWidth, FilterLanesMatchEachFilterAlone) {
  const SampleRateConstants rates = sampleRateConstantsFor(48000);
  constexpr int kFilters = 75;
  constexpr int kFrames = 139;
  for (int w = 0; w < kSimdWidthCount; ++w) {
    const SimdWidth width = static_cast<SimdWidth>(w);
    if (!simdWidthAvailable(width)) continue;
    SCOPED_TRACE(simdWidthName(width));
    std::vector<Filter> lanes(kFilters), alone(kFilters);
    for (int k = 0; k < kFilters; ++k) {
      init(lanes[k], rates);
      // Runs of one mode (a batch of one mode) and modes mixed in a batch.
      const int mode = k < 40 ? 1 + k / 8 % 7 : 1 + k % 7;
      const float p[3] = {static_cast<float>(mode), static_cast<float>(40 + 3 * k % 80),
                          static_cast<float>(10 + 7 * k % 110)};
      set(lanes[k], p);
      alone[k] = lanes[k];
    }
    std::vector<std::vector<float>> got(kFilters, std::vector<float>(kFrames));
    std::vector<std::vector<float>> want(kFilters, std::vector<float>(kFrames));
    uint32_t seed = 12345;
    for (int block = 0; block < 4; ++block) {
      std::vector<Filter*> filters;
      std::vector<float*> buffers;
      for (int k = 0; k < kFilters; ++k) {
        for (int i = 0; i < kFrames; ++i) {
          seed = seed * 196314165u + 907633515u;
          got[k][i] = want[k][i] = bitsToFloat((seed >> 9) | 0x40000000u) - 3.0f;
        }
        filters.push_back(&lanes[k]);
        buffers.push_back(got[k].data());
        render(alone[k], want[k].data(), want[k].data(), kFrames);
      }
      ASSERT_TRUE(renderFilterLanes(width, filters.data(), kFilters, buffers.data(), kFrames));
      for (int k = 0; k < kFilters; ++k) {
        ASSERT_EQ(std::memcmp(got[k].data(), want[k].data(), kFrames * sizeof(float)), 0)
            << "block " << block << " filter " << k;
        ASSERT_EQ(std::memcmp(&lanes[k], &alone[k], sizeof(Filter)), 0) << "block " << block << " filter " << k;
      }
    }
  }
}

}  // namespace
}  // namespace orvo
