// The render's own loudness meter against libebur128 itself: the same double
// for the same frames, whatever the rate, the sample format and the pieces
// the frames arrive in.
#include "orvo/loudness_meter.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <type_traits>
#include <vector>

namespace orvo::test {
namespace {

using tool::LoudnessMeter;

// Stereo noise whose level changes every ~0.7 s over 60 dB, with stretches of
// silence long enough for the filter's states to reach the bottom of the
// range, and a constant offset on the right (the high pass's job).
std::vector<float> program(int32_t rate, double seconds, uint32_t seed) {
  const auto frames = static_cast<size_t>(seconds * rate);
  std::vector<float> out(2 * frames);
  uint32_t s = seed;
  const auto next = [&s] {
    s = s * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<int32_t>(s)) * (1.0f / 2147483648.0f);
  };
  const size_t stretch = static_cast<size_t>(rate) * 7 / 10;
  for (size_t i = 0; i < frames; ++i) {
    const size_t k = i / stretch;
    const bool silent = k % 7 == 3 || k % 7 == 4 || (k % 7 == 5 && i % stretch < stretch / 2);
    const float level = silent ? 0.0f : std::pow(10.0f, -static_cast<float>((k * 37) % 60) / 20.0f);
    out[2 * i] = level * next();
    out[2 * i + 1] = silent ? 0.0f : level * (0.5f * next() + 0.25f);
  }
  return out;
}

std::vector<int16_t> to16(const std::vector<float>& f) {
  std::vector<int16_t> out(f.size());
  for (size_t i = 0; i < f.size(); ++i) out[i] = static_cast<int16_t>(std::lrint(f[i] * 32000.0f));
  return out;
}

// The pieces: all at once, or sizes cycling through `pieces`.
template <class Sample, class Feed>
void feed(const std::vector<Sample>& s, const std::vector<size_t>& pieces, Feed add) {
  const size_t frames = s.size() / 2;
  size_t at = 0;
  for (size_t k = 0; at < frames; ++k) {
    const size_t n = pieces.empty() ? frames : std::min(pieces[k % pieces.size()], frames - at);
    add(s.data() + 2 * at, n);
    at += n;
  }
}

template <class Sample>
double reference(const std::vector<Sample>& s, int32_t rate) {
  ebur128_state* st = ebur128_init(2, static_cast<unsigned long>(rate), EBUR128_MODE_I);
  if constexpr (std::is_same_v<Sample, int16_t>) ebur128_add_frames_short(st, s.data(), s.size() / 2);
  else ebur128_add_frames_float(st, s.data(), s.size() / 2);
  double out = 0.0;
  ebur128_loudness_global(st, &out);
  ebur128_destroy(&st);
  return out;
}

struct Case {
  int32_t rate;
  double seconds;
  std::vector<size_t> pieces;
};

TEST(LoudnessMeter, GivesLibebur128sDoubleForEveryRateFormatAndSlicing) {
  // 44,104 Hz: 400 ms round up to five segments of 4,410 frames, so the
  // ring's order of summing differs from four.
  const Case cases[] = {
      {44100, 9.3, {}},
      {44100, 9.3, {1, 4410, 7, 16384, 333}},
      {44104, 9.3, {1000}},
      {22050, 5.1, {16384}},
      {96000, 4.2, {4799, 1}},
  };
  for (const Case& c : cases) {
    const std::vector<float> f = program(c.rate, c.seconds, 7u + static_cast<uint32_t>(c.rate));
    const std::vector<int16_t> s = to16(f);
    LoudnessMeter meter16(c.rate), meterFloat(c.rate);
    feed(s, c.pieces, [&](const int16_t* p, size_t n) { meter16.add(p, n); });
    feed(f, c.pieces, [&](const float* p, size_t n) { meterFloat.add(p, n); });
    const double want16 = reference(s, c.rate);
    ASSERT_TRUE(std::isfinite(want16));
    EXPECT_EQ(meter16.integrated(), want16) << c.rate << " Hz, 16-bit, " << c.pieces.size() << " piece sizes";
    EXPECT_EQ(meterFloat.integrated(), reference(f, c.rate)) << c.rate << " Hz, float";
  }
}

TEST(LoudnessMeter, ShortAndSilentStreamsAreMinusInfinityAsInTheLibrary) {
  // Under 400 ms there is no block; silence passes no gate.
  for (const double seconds : {0.0, 0.39, 2.0}) {
    const std::vector<int16_t> s =
        seconds == 2.0 ? std::vector<int16_t>(2 * 88200, 0) : to16(program(44100, seconds, 3u));
    LoudnessMeter meter(44100);
    meter.add(s.data(), s.size() / 2);
    EXPECT_EQ(meter.integrated(), -HUGE_VAL) << seconds;
    EXPECT_EQ(reference(s, 44100), -HUGE_VAL) << seconds;
  }
}

}  // namespace
}  // namespace orvo::test
