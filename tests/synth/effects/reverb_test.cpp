/*
 * Checks a stereo reverb of combs and all-passes: the conversion of its four settings, its exact
 * output, its decay time, and what clears its state. Reference recomputes each sample with
 * separate delay lines but reads its coefficients from the reverb under test, so the conversion
 * has a test of its own. The order of calls matters throughout: init clears the settings along
 * with the tail, and configure has to follow it before a render means anything.
 */
#include "synth/effects/reverb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "synth/units/constants.h"
#include "synth/units/numeric.h"

namespace orvo {
namespace {

constexpr float kOff = 3.81469727e-06f;
// The gains at time 63, where the exponent (64 / (time + 1))^2 is 1: four combs, then two
// all-passes. Both sides share them.
const float kBase[6] = {0.96638459f, 0.95818639f, 0.95378393f, 0.95093316f, 0.99426007f, 0.99804473f};

std::vector<float> noise(int n, float level, uint32_t seed) {
  std::vector<float> v(n);
  for (float& x : v) {
    seed = seed * 1664525u + 1013904223u;
    x = level * static_cast<float>(static_cast<int32_t>(seed)) * 4.65661287e-10f;
  }
  return v;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  // Bytewise, so that 0.0 and -0.0 count as different.
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// The network written out plainly: separate line arrays per comb and all-pass.
struct Reference {
  // Six lines for each side, the left's first: four combs, then two all-passes, found at 6 * s +
  // k. The lengths differ between the sides, which is what makes left and right differ for the
  // same input.
  std::vector<float> line[12];
  int pos[12] = {};
  float comb[8] = {};
  float low[2] = {};
  Reference() {
    const int len[12] = {1309, 1635, 1811, 1926, 220, 74, 1327, 1631, 1833, 1901, 205, 77};
    for (int i = 0; i < 12; ++i) line[i].assign(len[i], 0.0f);
  }
  float side(int s, float x, const Reverb& r) {
    float c = 0;
    for (int k = 0; k < 4; ++k) {
      std::vector<float>& l = line[6 * s + k];
      int& p = pos[6 * s + k];
      // The combs take the input with alternating sign: plus, minus, plus, minus.
      const float sign = (k % 2 == 0) ? 1.0f : -1.0f;
      const float d = l[p];
      const float v = sign * x + r.gains[k] * d;
      float& st = comb[4 * s + k];
      // A one-pole low-pass inside the loop: the line stores the smoothed state, not v, so the
      // highs fade faster than the lows. With damping 0 the state never leaves zero and the comb
      // stays silent.
      st = st + r.damping * (v - st);
      l[p] = st;
      p = (p + 1) % static_cast<int>(l.size());
      // Added in the order of the combs, since float sums depend on it and the results are
      // compared exactly.
      c = (k == 0) ? st : c + st;
    }
    float y = c;
    for (int k = 4; k < 6; ++k) {
      std::vector<float>& l = line[6 * s + k];
      int& p = pos[6 * s + k];
      const float d = l[p];
      // The all-pass writes v, which already holds the fed-back part, and takes the same gain
      // times v from the old sample.
      const float v = y + r.gains[k] * d;
      l[p] = v;
      y = d - r.gains[k] * v;
      p = (p + 1) % static_cast<int>(l.size());
    }
    // The low cut subtracts its state after the update; using the old state would give other
    // values.
    low[s] = low[s] + r.lowCut * (y - low[s]);
    return y - low[s];
  }
};

const SampleRateConstants kRates = sampleRateConstantsFor(44100);

class ReverbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    r = std::make_unique<Reverb>();
    init(*r, kRates);
  }
  void configure(float time, float damp, float cut, float gain) {
    const float p[4] = {time, damp, cut, gain};
    set(*r, p);
  }
  std::unique_ptr<Reverb> r;
};

TEST_F(ReverbTest, ParameterConversion) {
  // Damping is 64 / 128 and input gain 96 / 128; the low cut is the fourth power of 32 / 128.
  configure(63, 64, 32, 96);
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(r->gains[k], kBase[k], 1e-7f) << k;
  EXPECT_EQ(r->damping, 0.5f);
  EXPECT_EQ(r->lowCut, 0.25f * 0.25f * 0.25f * 0.25f);
  EXPECT_EQ(r->inputGain, 0.75f);
  // Time 127 gives the exponent (64 / 128)^2 = 0.25, which brings the gains closer to 1 and makes
  // the tail longer.
  configure(127, 0, 0, 0);
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(r->gains[k], std::pow(kBase[k], 0.25f), 1e-6f) << k;
  EXPECT_EQ(r->damping, 0.0f);
  EXPECT_EQ(r->lowCut, 0.0f);
  configure(0, 127, 127, 127);
  // Time 0 raises the gains to the power 4096, which takes the first comb's to about 1e-61, less
  // than a float can hold. The 1e-30 allows for that; the relative part still checks the all-pass
  // gains.
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(r->gains[k], std::pow(double(kBase[k]), 4096.0), 1e-5 * r->gains[k] + 1e-30) << k;
  // Half the sample rate halves the exponent and the one-pole coefficients.
  init(*r, sampleRateConstantsFor(88200));
  // At 88200 the rate factor is one half, so damping is 0.5 * 0.5 = 0.25 and each gain is the
  // square root of its base.
  configure(63, 64, 64, 64);
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(r->gains[k], std::sqrt(kBase[k]), 1e-6f) << k;
  EXPECT_EQ(r->damping, 0.25f);
  EXPECT_EQ(r->lowCut, 0.0625f * 0.5f);
  // Twice the factor at half the rate, bounded where a comb would turn unstable.
  init(*r, sampleRateConstantsFor(22050));
  configure(63, 32, 64, 64);
  EXPECT_EQ(r->damping, 0.5f);
  EXPECT_EQ(r->lowCut, 0.0625f * 2.0f);
  // Twice 127 / 128 would be about 1.98; the coefficient stops at 1, where the state simply
  // follows its input.
  configure(63, 127, 127, 64);
  EXPECT_EQ(r->damping, 1.0f);
  EXPECT_EQ(r->lowCut, 1.0f);
}

TEST_F(ReverbTest, NetworkFollowsTheDefinedArithmetic) {
  struct Case {
    float time, damp, cut, gain;
  };
  const Case cases[] = {{90, 80, 20, 100}, {127, 127, 0, 127}, {30, 10, 127, 50}};
  for (const Case& c : cases) {
    init(*r, kRates);
    configure(c.time, c.damp, c.cut, c.gain);
    Reference ref;
    // 40 blocks make 5120 frames, more than twice the longest line of 1926.
    const int frames = 128, blocks = 40;  // long enough to wrap every line
    const std::vector<float> bus = noise(frames * blocks, 0.5f, 3);
    for (int b = 0; b < blocks; ++b) {
      std::vector<float> mix(2 * frames, 0.125f);
      render(*r, bus.data() + b * frames, mix.data(), frames);
      for (int i = 0; i < frames; ++i) {
        // The offset comes after the input gain, so it enters the network even when the gain is 0.
        const float x = bus[b * frames + i] * r->inputGain + kOff;
        ASSERT_EQ(mix[2 * i], 0.125f + ref.side(0, x, *r)) << "block " << b << " frame " << i;
        ASSERT_EQ(mix[2 * i + 1], 0.125f + ref.side(1, x, *r)) << "block " << b << " frame " << i;
      }
    }
  }
}

TEST_F(ReverbTest, ChunkedRenderingEqualsOneCall) {
  configure(100, 90, 30, 100);
  const int frames = 3000;
  const std::vector<float> bus = noise(frames, 0.5f, 4);
  std::vector<float> a(2 * frames, 0.0f);
  render(*r, bus.data(), a.data(), frames);
  for (int chunk : {1, 7, 127, 129, 300}) {
    auto u = std::make_unique<Reverb>();
    init(*u, kRates);
    const float p[4] = {100, 90, 30, 100};
    set(*u, p);
    std::vector<float> b(2 * frames, 0.0f);
    // Positions, comb states and low-cut states have to carry over between calls for the chunks to
    // join without a difference.
    for (int i = 0; i < frames; i += chunk) render(*u, bus.data() + i, b.data() + 2 * i, std::min(chunk, frames - i));
    EXPECT_TRUE(sameBits(a, b)) << chunk;
  }
}

// After renders of several lengths, some wrapping the lines and some longer
// than the all-passes: a non-finite sample in any slot the last render wrote
// or in a line's guard is seen, one in the slot before them is not.
TEST_F(ReverbTest, WrittenFiniteSeesWhatTheLastRenderWrote) {
  configure(100, 90, 30, 100);
  const std::vector<float> bus = noise(5000, 0.5f, 7);
  int at = 0;
  for (const int n : {1, 37, 128, 280, 1500, 128, 77}) {
    SCOPED_TRACE(n);
    std::vector<float> mix(2 * n, 0.0f);
    render(*r, bus.data() + at, mix.data(), n);
    at += n;
    ASSERT_TRUE(writtenFinite(*r, n));
    float* line = r->lines;
    for (int k = 0; k < 12; ++k) {
      SCOPED_TRACE(k);
      const int length = kReverbLineLengths[k];
      const int pos = r->positions[k];
      // The lengths are no powers of two, so a mask will not do, and % keeps the sign of a
      // negative number. With pos 1, back 2 and length 74, -1 becomes 73.
      const auto slot = [&](int back) -> float& { return line[((pos - back) % length + length) % length]; };
      const int written = std::min(n, length);
      for (const int back : {1, written, written + 1}) {
        if (back > length) continue;
        const float kept = slot(back);
        slot(back) = NAN;
        EXPECT_EQ(writtenFinite(*r, n), back > written) << back;
        slot(back) = kept;
      }
      // The guard slots follow each line's own samples and are checked whatever n is, even after a
      // render of one frame.
      for (int g = 0; g < kReverbLineGuard; ++g) {
        const float kept = line[length + g];
        line[length + g] = NAN;
        EXPECT_FALSE(writtenFinite(*r, n)) << "guard " << g;
        line[length + g] = kept;
      }
      // The lines lie one after another in a single array, each with its guard, so the next starts
      // past both.
      line += length + kReverbLineGuard;
    }
  }
}

TEST_F(ReverbTest, SilentSettings) {
  // No damping: the comb states never move, the network stays silent.
  configure(100, 0, 40, 127);
  std::vector<float> bus = noise(5000, 1.0f, 5), mix(10000, 0.5f);
  render(*r, bus.data(), mix.data(), 5000);
  EXPECT_TRUE(std::all_of(mix.begin(), mix.end(), [](float v) { return v == 0.5f; }));
  // Input gain 0: only the offset enters, a vanishing signal.
  init(*r, kRates);
  configure(100, 100, 40, 0);
  std::fill(mix.begin(), mix.end(), 0.0f);
  render(*r, bus.data(), mix.data(), 5000);
  // The largest by magnitude, so that a negative swing counts as much as a positive one.
  const float peak = std::abs(*std::max_element(mix.begin(), mix.end(), [](float a, float b) {
    return std::abs(a) < std::abs(b);
  }));
  EXPECT_LT(peak, 1e-4f);
}

// Samples until the output envelope (RMS over 1024) falls 60 dB below its peak.
int decaySamples(Reverb& r, float time) {
  init(r, kRates);
  const float p[4] = {time, 100, 10, 127};
  set(r, p);
  const int n = 128 * 2760;  // about eight seconds of whole blocks
  std::vector<float> bus(n, 0.0f);
  // A burst of 441 samples, 10 ms at 44100, and then silence, so that what follows is the tail
  // alone.
  for (int i = 0; i < 441; ++i) bus[i] = (i % 2) ? 0.5f : -0.5f;
  std::vector<float> mix(2 * n, 0.0f);
  for (int i = 0; i < n; i += 128) render(r, bus.data() + i, mix.data() + 2 * i, 128);
  std::vector<double> rms;
  for (int i = 0; i + 1024 <= n; i += 1024) {
    double e = 0;
    // Measures the left channel only.
    for (int k = i; k < i + 1024; ++k) e += double(mix[2 * k]) * mix[2 * k];
    rms.push_back(std::sqrt(e / 1024));
  }
  const double peak = *std::max_element(rms.begin(), rms.end());
  // Searches from the end for the last window above a thousandth of the peak, which is 60 dB, and
  // returns where that window ends. A tail still louder than that at the end gives the whole
  // length, 353280, so longer ones are cut to it.
  for (size_t k = rms.size(); k-- > 0;) {
    if (rms[k] > peak * 1e-3) return static_cast<int>((k + 1) * 1024);
  }
  return 0;
}

TEST_F(ReverbTest, LongerTimeLongerTail) {
  const int shortTail = decaySamples(*r, 20);
  const int midTail = decaySamples(*r, 63);
  const int longTail = decaySamples(*r, 127);
  // At time 63 the combs keep their base gains: comb 1 loses 60 dB after
  // 1309 * 3 / -log10(0.96638) samples, about six seconds.
  const double rt60 = 1309 * 3 / -std::log10(0.96638459);
  // That is about 264000 samples; the 15 percent leaves room for the other lines and for windows
  // of 1024.
  EXPECT_NEAR(midTail, rt60, 0.15 * rt60);
  // The exponent (64 / (time + 1))^2 shortens or stretches that.
  EXPECT_LT(shortTail, midTail / 5);
  // At time 127 the tail would outlast the render, so only the order is checked.
  EXPECT_GT(longTail, midTail);
}

TEST_F(ReverbTest, UnderflowInABlockClearsTheTail) {
  configure(100, 100, 20, 100);
  const std::vector<float> bus = noise(256, 0.5f, 6);
  std::vector<float> mix(512, 0.0f);
  render(*r, bus.data(), mix.data(), 256);
  // An ordinary block keeps the tail.
  EXPECT_EQ(r->positions[0], 256);
  EXPECT_NE(r->combStates[0], 0.0f);

  // Plant values that underflow when the comb gains scale them.
  std::fill(r->lines, r->lines + kReverbLineTotal, 1.5e-38f);
  const Reverb before = *r;
  Reference ref;  // the block still delivers its output
  std::vector<float> zeros(64, 0.0f), out(128, 0.0f);
  render(*r, zeros.data(), out.data(), 64);
  EXPECT_TRUE(std::any_of(out.begin(), out.end(), [](float v) { return v != 0.0f; }));
  EXPECT_TRUE(std::all_of(r->lines, r->lines + kReverbLineTotal, [](float v) { return v == 0.0f; }));
  // Back at 0 and not 64 further on: the clearing also undoes the advance of the block that set it
  // off.
  for (int k = 0; k < 12; ++k) EXPECT_EQ(r->positions[k], 0);
  for (float s : r->combStates) EXPECT_EQ(s, 0.0f);
  EXPECT_EQ(r->lowCutStates[0], 0.0f);
  // Settings survive the reset.
  EXPECT_EQ(std::memcmp(r->gains, before.gains, sizeof r->gains), 0);
  // Here the settings stay, unlike after init, so the reverb goes on with the next block without a
  // new set.
  EXPECT_EQ(r->damping, before.damping);
  EXPECT_EQ(r->inputGain, before.inputGain);
  EXPECT_EQ(r->lowCut, before.lowCut);
}

TEST_F(ReverbTest, InitClearsSettingsToo) {
  configure(100, 100, 20, 100);
  init(*r, kRates);
  EXPECT_EQ(r->gains[0], 0.0f);
  EXPECT_EQ(r->inputGain, 0.0f);
  EXPECT_EQ(r->damping, 0.0f);
}

}  // namespace
}  // namespace orvo
