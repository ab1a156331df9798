#include "synth/units/filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "synth/units/constants.h"
#include "synth/units/numeric.h"

namespace orvo {
namespace {

// A broadband test signal: a few partials plus a step, deterministic.
std::vector<float> testSignal(int n) {
  std::vector<float> s(n);
  uint32_t r = 12345;
  for (int i = 0; i < n; ++i) {
    r = r * 1664525u + 1013904223u;
    const float noise = static_cast<float>(static_cast<int32_t>(r)) * 4.65661287e-10f;
    s[i] = 0.5f * std::sin(0.05f * i) + 0.3f * noise + (i > n / 2 ? 0.25f : 0.0f);
  }
  return s;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

class FilterTest : public ::testing::Test {
 protected:
  static Filter make(float mode, float cutoff, float resonance, int32_t rate = 44100) {
    Filter f{};
    init(f, sampleRateConstantsFor(rate));
    const float p[3] = {mode, cutoff, resonance};
    set(f, p);
    return f;
  }
};

TEST_F(FilterTest, Coefficients) {
  Filter f = make(1, 127, 0);
  EXPECT_NEAR(f.frequency, 0.9472880f, 1e-6f);
  EXPECT_EQ(f.damping, 1.0f);
  f = make(1, 0, 127);
  EXPECT_EQ(f.frequency, 1.0f / 1024);
  EXPECT_EQ(f.damping, 0.0078125f);

  f = make(6, 127, 127);
  EXPECT_NEAR(f.ladderGain, 0.3814f, 1e-4f);
  EXPECT_NEAR(f.ladderPole, 0.2372f, 1e-4f);
  EXPECT_NEAR(f.ladderFeedback, 9.27f, 1e-2f);
  // A middle setting worked out in double: fc = 2^(10(80/128 - 1)), fl = fc/4,
  // t = 1 - fl, gain = fl + 0.8 fl t, pole = 1 - 2 gain,
  // feedback = 4 (40/128)(1 + 0.5 t (5.6 t^2 + 1 - t)).
  f = make(7, 80, 40);
  EXPECT_NEAR(f.ladderGain, 0.0331702365, 1e-7);
  EXPECT_NEAR(f.ladderPole, 0.9336595270, 1e-7);
  EXPECT_NEAR(f.ladderFeedback, 4.5698961155, 2e-6);
  f = make(2, 80, 40);
  EXPECT_NEAR(f.frequency, 0.0743254447, 1e-7);
  EXPECT_EQ(f.damping, 0.6875f);

  // Half the sample rate doubles the normalised cutoff, up to the largest
  // coefficient the nominal rate gives, where both families stay stable.
  f = make(1, 64, 0, 22050);
  EXPECT_EQ(f.frequency, 2.0f * frequencyCurve(0.5f));
  EXPECT_EQ(make(1, 128, 0, 22050).frequency, 1.0f);
  EXPECT_EQ(make(1, 120, 0, 22050).frequency, 1.0f);
  EXPECT_EQ(make(6, 128, 100, 22050).ladderGain, make(6, 128, 100).ladderGain);
}

TEST_F(FilterTest, FamiliesKeepEachOthersCoefficients) {
  Filter f = make(2, 90, 30);
  const float freq = f.frequency, damp = f.damping;
  float p[3] = {6, 20, 100};
  set(f, p);
  EXPECT_EQ(f.frequency, freq);
  EXPECT_EQ(f.damping, damp);
  const float gain = f.ladderGain, pole = f.ladderPole, fb = f.ladderFeedback;
  p[0] = 3;
  set(f, p);
  EXPECT_EQ(f.ladderGain, gain);
  EXPECT_EQ(f.ladderPole, pole);
  EXPECT_EQ(f.ladderFeedback, fb);
  EXPECT_NE(f.frequency, freq);
}

// Worked samples from the two-pass equations, computed by hand in double.
// State-variable, f = 1/2, d = 1, an impulse: without the 2^-18 offset the
// first sample is low 1/4, band 5/8, high 1/4 and the second low 37/64,
// band -35/128, high -39/64; the offset moves them by a few millionths.
// Ladder, pole 1/2, gain 1/4, feedback 1/2, a step of three samples and a 0.
// One sample per call, so every state has to reach the record.
TEST_F(FilterTest, WorkedSamples) {
  struct Case {
    int mode;
    std::vector<float> in;
    std::vector<double> out;
  };
  const Case cases[] = {
      {1, {1, 0, 0}, {0.2499980927, 0.5781246424, 0.2626963034}},
      {2, {1, 0, 0}, {0.6250047684, -0.2734324336, -0.3100545518}},
      {3, {1, 0, 0}, {0.2500019073, -0.6093767881, 0.0947241262}},
      {4, {1, 0, 0}, {0.5, -0.0312521458, 0.3574204296}},
      {5, {1, 0, 0}, {1.1250047684, -0.3046845794, 0.0473658778}},
      {6, {1, 1, 1, 0}, {0.0273270866, 0.2011354380, 0.4629327540, 0.6103519410}},
      {7, {1, 1, 1, 0}, {0.9726729134, 0.7988645620, 0.5370672460, -0.6103519410}},
  };
  for (const Case& c : cases) {
    Filter f{};
    init(f, sampleRateConstantsFor(44100));
    f.mode = c.mode;
    f.frequency = 0.5f;
    f.damping = 1.0f;
    f.ladderPole = 0.5f;
    f.ladderGain = 0.25f;
    f.ladderFeedback = 0.5f;
    for (size_t i = 0; i < c.in.size(); ++i) {
      float y = 0.0f;
      render(f, &c.in[i], &y, 1);
      EXPECT_NEAR(y, c.out[i], 1e-6) << "mode " << c.mode << " sample " << i;
    }
  }
}

TEST_F(FilterTest, StrideTwoFiltersOneSideOnly) {
  const std::vector<float> in = testSignal(600);
  for (int mode = 1; mode <= 7; ++mode) {
    Filter mono = make(static_cast<float>(mode), 100, 110);
    std::vector<float> want(in.size());
    render(mono, in.data(), want.data(), static_cast<int>(in.size()));
    Filter side = make(static_cast<float>(mode), 100, 110);
    side.stride = 2;
    std::vector<float> buf(2 * in.size(), 7.0f);
    for (size_t i = 0; i < in.size(); ++i) buf[2 * i] = in[i];
    render(side, buf.data(), buf.data(), static_cast<int>(in.size()));
    for (size_t i = 0; i < in.size(); ++i) {
      ASSERT_EQ(buf[2 * i], want[i]) << "mode " << mode << " at " << i;
      ASSERT_EQ(buf[2 * i + 1], 7.0f) << "mode " << mode << " at " << i;
    }
  }
}

TEST_F(FilterTest, ChunkedRenderingEqualsOneCall) {
  const std::vector<float> in = testSignal(1500);
  for (int mode = 1; mode <= 7; ++mode) {
    Filter whole = make(static_cast<float>(mode), 70, 90);
    std::vector<float> a(in.size());
    render(whole, in.data(), a.data(), static_cast<int>(in.size()));
    for (int chunk : {1, 7, 127, 129, 300}) {
      Filter f = make(static_cast<float>(mode), 70, 90);
      std::vector<float> b(in.size());
      for (size_t i = 0; i < in.size(); i += chunk) {
        const int n = std::min<int>(chunk, static_cast<int>(in.size() - i));
        render(f, in.data() + i, b.data() + i, n);
      }
      EXPECT_TRUE(sameBits(a, b)) << "mode " << mode << " chunk " << chunk;
    }
  }
}

TEST_F(FilterTest, OffCopiesOrLeavesAlone) {
  Filter f = make(0, 64, 64);
  f.low = 0.25f;
  f.stage4 = -0.5f;
  const Filter before = f;
  std::vector<float> in = testSignal(50), out(50, 0.0f);
  render(f, in.data(), out.data(), 50);
  EXPECT_TRUE(sameBits(in, out));
  const std::vector<float> copy = in;
  render(f, in.data(), in.data(), 50);
  EXPECT_TRUE(sameBits(in, copy));
  EXPECT_EQ(std::memcmp(&f, &before, sizeof f), 0);
}

TEST_F(FilterTest, ModulatedModesClampToTheTable) {
  for (float m : {8.0f, 13.0f, 128.0f}) EXPECT_EQ(make(m, 64, 0).mode, 7) << m;
  EXPECT_EQ(make(-3.0f, 64, 0).mode, 0);
  EXPECT_EQ(make(5.5f, 64, 0).mode, 6);  // nearest, ties to even
  EXPECT_EQ(make(4.5f, 64, 0).mode, 4);
}

// The response the structure should have, written as transfer functions in
// q, the delay of one pass (two passes per sample). State-variable, with
// I = 1/(1 - 1/q):
//   high = v / (1 + d f I/q + f^2 I^2/q),  band = f I high,  low = f I band / q.
// Ladder, small signals (the cubic term negligible): each stage is
// G = g (1 + 1/q) / (1 - p/q); stage 1 adds its raw previous input, not the
// fed-back one, so with P = 1/(1 - p/q)
//   stage4 = G^4 v / (1 + k g P G^3 / q).
// The input is held for two passes and the second pass's output is kept, so a
// sine of frequency w comes out multiplied by h(w) = r (F(r) - F(-r)) / 2 with
// r = e^(jw/2) and F(q) = H(q) (1 + 1/q).
using Complex = std::complex<double>;

Complex passResponse(int mode, const Filter& flt, Complex q) {
  const Complex qi = 1.0 / q;
  if (mode >= 6) {
    const double p = flt.ladderPole, g = flt.ladderGain, k = flt.ladderFeedback;
    const Complex pole = 1.0 / (1.0 - p * qi);
    const Complex stage = g * (1.0 + qi) * pole;
    const Complex low = std::pow(stage, 4) / (1.0 + k * g * pole * std::pow(stage, 3) * qi);
    return mode == 6 ? low : 1.0 - low;
  }
  const double f = flt.frequency, d = flt.damping;
  const Complex integ = 1.0 / (1.0 - qi);
  const Complex high = 1.0 / (1.0 + d * f * integ * qi + f * f * integ * integ * qi);
  const Complex band = f * integ * high;
  const Complex low = f * integ * band * qi;
  switch (mode) {
    case 1: return low;
    case 2: return band;
    case 3: return high;
    case 4: return high + low;
    default: return high + band + low;
  }
}

Complex expectedResponse(int mode, const Filter& flt, double w) {
  const Complex r = std::polar(1.0, w / 2);
  const auto held = [&](Complex q) { return passResponse(mode, flt, q) * (1.0 + 1.0 / q); };
  return r * (held(r) - held(-r)) / 2.0;
}

// The measured complex gain for sin(w n): the output's sine and cosine parts
// over whole cycles once the start has died away.
Complex measuredResponse(Filter& flt, double w, float level) {
  const int settle = 16384, window = 4096;
  std::vector<float> buf(settle + window);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = level * static_cast<float>(std::sin(w * static_cast<double>(i)));
  render(flt, buf.data(), buf.data(), static_cast<int>(buf.size()));
  Complex sum = 0.0;
  for (int i = settle; i < settle + window; ++i) {
    sum += static_cast<double>(buf[i]) * Complex(std::sin(w * i), std::cos(w * i));
  }
  return sum * (2.0 / window / level);
}

TEST_F(FilterTest, SineResponsesMatchTheTransferFunctions) {
  // The ladder oscillates by itself from about resonance 70 on (its linear
  // loop is unstable there and the soft clip bounds it), so it is measured
  // below that.
  struct Setting {
    float cutoff, resonance;
    bool ladder;
  };
  const Setting settings[] = {{64, 0, true}, {64, 50, true}, {110, 60, true}, {127, 0, true}, {64, 96, false},
                              {40, 120, false}};
  // Whole cycles in the 4096-sample window: far below, near and far above
  // the cutoffs, and close to half the sample rate.
  const int cycles[] = {3, 20, 45, 200, 700, 1900};
  for (int mode = 1; mode <= 7; ++mode) {
    for (const Setting& s : settings) {
      if (mode >= 6 && !s.ladder) continue;
      for (int k : cycles) {
        const double w = 2 * kPi * k / 4096;
        Filter f = make(static_cast<float>(mode), s.cutoff, s.resonance);
        const Complex want = expectedResponse(mode, f, w);
        const Complex got = measuredResponse(f, w, mode >= 6 ? 0.01f : 0.5f);
        EXPECT_LT(std::abs(got - want), 2e-3 * std::max(1.0, std::abs(want)))
            << "mode " << mode << " cutoff " << s.cutoff << " res " << s.resonance << " cycles " << k << ": got "
            << got << " want " << want;
      }
    }
  }
}

// A held input settles at the gains the structure gives at zero frequency:
// the state-variable low-pass, notch and peak pass it, band and high stop it;
// the ladder's stages each pass it, and stage 1 takes the mean of the
// fed-back input and the raw one, so feedback k leaves 1/(1 + k/2).
TEST_F(FilterTest, DirectCurrentGains) {
  for (int mode = 1; mode <= 7; ++mode) {
    Filter f = make(static_cast<float>(mode), 64, 50);
    const double k = f.ladderFeedback;
    const double want[] = {0, 1, 0, 0, 1, 1, 1 / (1 + k / 2), (k / 2) / (1 + k / 2)};
    const float level = mode >= 6 ? 0.1f : 0.25f;
    std::vector<float> buf(20000, level);
    render(f, buf.data(), buf.data(), static_cast<int>(buf.size()));
    EXPECT_NEAR(buf.back() / level, want[mode], 2e-3) << "mode " << mode;
  }
}

TEST_F(FilterTest, LadderStaysBoundedAtFullResonance) {
  Filter f = make(6, 127, 127);
  std::vector<float> buf = testSignal(20000);
  render(f, buf.data(), buf.data(), static_cast<int>(buf.size()));
  const float peak = std::abs(*std::max_element(buf.begin(), buf.end(), [](float a, float b) {
    return std::abs(a) < std::abs(b);
  }));
  EXPECT_TRUE(std::isfinite(peak));
  EXPECT_LT(peak, 2.0f);
}

}  // namespace
}  // namespace orvo
