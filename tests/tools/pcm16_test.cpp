// The render's one-pass conversion and peak against the output stream's own
// conversion and a plain maximum, on the values where they could part.
#include "orvo/pcm16.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "audio/audio_stream.h"

namespace orvo::test {
namespace {

TEST(Pcm16, ConvertsAsTheStreamAndFindsThePeakAtEveryLengthAndOffset) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float s = 1.0f / 32768.0f;
  // Ties to even, both sides of the clamp and of its rounding, beyond the
  // range of the rounding, infinities, not a number, the smallest floats.
  const std::vector<float> edges = {
      0.5f * s,      1.5f * s,      2.5f * s,      -0.5f * s,     -1.5f * s,     32599.5f * s,  32600.49f * s,
      32600.5f * s,  32600.51f * s, -32600.5f * s, -32600.51f * s, 32601.0f * s, 32767.0f * s,  1.0f,
      -1.0f,         3.0e9f,        -3.0e9f,       3.0e38f,       inf,           -inf,          nan,
      -nan,          0.0f,          -0.0f,         1e-45f,        -1e-45f,       0.3f,          -0.927f,
      0.99490356f,   -0.99490356f,  1.5e-38f,      0.1234567f,
  };
  using Convert = uint32_t (*)(int16_t*, const float*, uint32_t, float&);
  std::vector<std::pair<const char*, Convert>> widths = {{"baseline", tool::convertWithPeakBaseline},
                                                         {"widest", tool::convertWithPeak}};
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  if (__builtin_cpu_supports("avx2")) widths.push_back({"avx2", tool::convertWithPeakAvx2});
#endif
  // Without the infinities the largest is 3e38, four places before a not a
  // number, which must not wipe it out of the vector lane they share.
  for (const bool infinities : {true, false}) {
    std::vector<float> in;
    for (int k = 0; k < 5; ++k) {
      for (const float e : edges) in.push_back(!infinities && std::isinf(e) ? 0.0f : e);
    }
    for (uint32_t start = 0; start < 9; ++start) {
      for (uint32_t count = 0; start + count <= in.size(); count += 1 + count / 4) {
        std::vector<int16_t> want(count + 1, 7), got(count + 1, 7);
        const uint32_t wantClamped = convertSamples(want.data(), in.data() + start, count, kStreamFullScale);
        float wantPeak = 0.25f * s;
        for (uint32_t i = 0; i < count; ++i) {
          if (std::fabs(in[start + i]) > wantPeak) wantPeak = std::fabs(in[start + i]);
        }
        for (const auto& [width, convert] : widths) {
          float peak = 0.25f * s;
          std::fill(got.begin(), got.end(), int16_t{7});
          const uint32_t clamped = convert(got.data(), in.data() + start, count, peak);
          EXPECT_EQ(got, want) << width << ", " << start << "+" << count;
          EXPECT_EQ(clamped, wantClamped) << width << ", " << start << "+" << count;
          EXPECT_EQ(peak, wantPeak) << width << ", " << start << "+" << count;
        }
        EXPECT_EQ(tool::peakOf(in.data() + start, count, 0.25f * s), wantPeak) << start << "+" << count;
      }
    }
  }
}

}  // namespace
}  // namespace orvo::test
