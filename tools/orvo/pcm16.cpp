#include "orvo/pcm16.h"

#include <algorithm>
#include <cmath>

#include "audio/audio_stream.h"
#include "audio/stream_constants.h"

#if defined(__SSE2__) || defined(_M_X64) || defined(__x86_64__)
#include <emmintrin.h>
#define ORVO_PCM16_SSE2 1
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ORVO_PCM16_AVX2 1
#endif

namespace orvo::tool {

// The full scale is a power of two, so the product in float is the exact
// product that convertSample takes in double, or an infinity where that is
// far beyond the clamp anyway; rounding it by the current mode gives the
// same integer. Eight samples at a time in single precision, sixteen where
// the CPU has AVX2.
static_assert(kStreamFullScale == 32768.0f);

namespace {

// The samples from `i` on, one at a time.
uint32_t convertRest(int16_t* out, const float* in, uint32_t i, uint32_t count, float& peak) {
  uint32_t clamped = 0;
  for (; i < count; ++i) {
    bool c = false;
    out[i] = convertSample(in[i], kStreamFullScale, c);
    clamped += c ? 1u : 0u;
    peak = std::max(peak, std::fabs(in[i]));
  }
  return clamped;
}

}  // namespace

#ifdef ORVO_PCM16_AVX2
__attribute__((target("avx2"))) uint32_t convertWithPeakAvx2(int16_t* out, const float* in, uint32_t count,
                                                              float& peak) {
  uint32_t i = 0;
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  const __m256 scale = _mm256_set1_ps(kStreamFullScale);
  const __m256 hi = _mm256_set1_ps(kOutputClamp + 1.0f);
  const __m256 lo = _mm256_set1_ps(-(kOutputClamp + 1.0f));
  const __m256i limitHi = _mm256_set1_epi32(kOutputClamp);
  const __m256i limitLo = _mm256_set1_epi32(-kOutputClamp);
  __m256 m = _mm256_set1_ps(peak);
  __m256i overs = _mm256_setzero_si256();
  for (; i + 16 <= count; i += 16) {
    __m256i v[2];
    for (int h = 0; h < 2; ++h) {
      const __m256 s = _mm256_loadu_ps(in + i + 8 * h);
      m = _mm256_max_ps(_mm256_and_ps(s, magnitude), m);  // the second operand when one is not a number
      const __m256 x = _mm256_mul_ps(s, scale);
      const __m256 nan = _mm256_cmp_ps(x, x, _CMP_UNORD_Q);
      const __m256i r = _mm256_cvtps_epi32(_mm256_min_ps(_mm256_max_ps(_mm256_andnot_ps(nan, x), lo), hi));
      const __m256i outside = _mm256_or_si256(_mm256_cmpgt_epi32(r, limitHi), _mm256_cmpgt_epi32(limitLo, r));
      overs = _mm256_sub_epi32(overs, _mm256_or_si256(_mm256_castps_si256(nan), outside));
      v[h] = _mm256_min_epi32(_mm256_max_epi32(r, limitLo), limitHi);
    }
    // packs works within each 128-bit half: put the quarters back in order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(v[0], v[1]), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), packed);
  }
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, m);
  for (const float l : lanes) peak = std::max(peak, l);
  alignas(32) uint32_t counts[8];
  _mm256_store_si256(reinterpret_cast<__m256i*>(counts), overs);
  uint32_t clamped = 0;
  for (const uint32_t c : counts) clamped += c;
  return clamped + convertRest(out, in, i, count, peak);
}
#endif

uint32_t convertWithPeak(int16_t* out, const float* in, uint32_t count, float& peak) {
#ifdef ORVO_PCM16_AVX2
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return convertWithPeakAvx2(out, in, count, peak);
#endif
  return convertWithPeakBaseline(out, in, count, peak);
}

uint32_t convertWithPeakBaseline(int16_t* out, const float* in, uint32_t count, float& peak) {
  uint32_t clamped = 0;
  uint32_t i = 0;
#ifdef ORVO_PCM16_SSE2
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  const __m128 scale = _mm_set1_ps(kStreamFullScale);
  const __m128 hi = _mm_set1_ps(kOutputClamp + 1.0f);
  const __m128 lo = _mm_set1_ps(-(kOutputClamp + 1.0f));
  const __m128i limitHi = _mm_set1_epi32(kOutputClamp);
  const __m128i limitLo = _mm_set1_epi32(-kOutputClamp);
  __m128 m = _mm_set1_ps(peak);
  __m128i overs = _mm_setzero_si128();  // clamped, per lane
  const auto four = [&](__m128 s) {
    // maxps gives its second operand when one is not a number.
    m = _mm_max_ps(_mm_and_ps(s, magnitude), m);
    const __m128 x = _mm_mul_ps(s, scale);
    const __m128 nan = _mm_cmpunord_ps(x, x);
    const __m128i r = _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(_mm_andnot_ps(nan, x), lo), hi));
    const __m128i above = _mm_cmpgt_epi32(r, limitHi);
    const __m128i below = _mm_cmplt_epi32(r, limitLo);
    const __m128i over = _mm_or_si128(_mm_castps_si128(nan), _mm_or_si128(above, below));
    overs = _mm_sub_epi32(overs, over);  // all ones: minus one
    // Held at the limits here: packs would saturate at 32767 instead.
    __m128i v = _mm_or_si128(_mm_andnot_si128(above, r), _mm_and_si128(above, limitHi));
    v = _mm_or_si128(_mm_andnot_si128(below, v), _mm_and_si128(below, limitLo));
    return v;
  };
  for (; i + 8 <= count; i += 8) {
    const __m128i a = four(_mm_loadu_ps(in + i));
    const __m128i b = four(_mm_loadu_ps(in + i + 4));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(a, b));
  }
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, m);
  for (const float l : lanes) peak = std::max(peak, l);
  alignas(16) uint32_t counts[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(counts), overs);
  for (const uint32_t c : counts) clamped += c;
#endif
  return clamped + convertRest(out, in, i, count, peak);
}

// Four at a time where SSE2 is there: the maximum does not depend on the
// order.
float peakOf(const float* samples, uint32_t count, float peak) {
  uint32_t i = 0;
#ifdef ORVO_PCM16_SSE2
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  __m128 m = _mm_set1_ps(peak);
  // maxps gives its second operand when one is not a number.
  for (; i + 4 <= count; i += 4) m = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(samples + i), magnitude), m);
  alignas(16) float lanes[4];
  _mm_store_ps(lanes, m);
  for (const float l : lanes) peak = std::max(peak, l);
#endif
  for (; i < count; ++i) peak = std::max(peak, std::fabs(samples[i]));
  return peak;
}

}  // namespace orvo::tool
