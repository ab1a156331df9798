#include "synth/units/filter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "synth/units/constants.h"
#include "synth/units/numeric.h"

namespace orvo {
namespace {

constexpr float kOff = 3.81469727e-06f;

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

// The filter arithmetic written out step by step, one sample at a time.
struct Reference {
  float f, d, pole, gain, fb;
  float low = 0, band = 0, prev = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;

  float step(int mode, float x) {
    if (mode >= 1 && mode <= 5) {
      const float xo = x + kOff;
      float high;
      low = low + f * band - kOff;
      high = xo - d * band - low;
      band = band + f * high;
      low = low + f * band;
      high = xo - d * band - low;
      band = band + f * high;
      switch (mode) {
        case 1: return low;
        case 2: return band;
        case 3: return high;
        case 4: return high + low;
        default: return high + band + low;
      }
    }
    for (int pass = 0; pass < 2; ++pass) {
      const float u = x + kOff - fb * s4;
      const float n1 = pole * s1 + gain * (u + prev);
      const float n2 = pole * s2 + gain * (n1 + s1);
      const float n3 = pole * s3 + gain * (n2 + s2);
      float n4 = pole * s4 + gain * (n3 + s3);
      n4 = n4 - n4 * n4 * n4 * 0.166666672f - kOff;
      prev = x;
      s1 = n1;
      s2 = n2;
      s3 = n3;
      s4 = n4;
    }
    return mode == 6 ? s4 : x - s4;
  }
};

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
  // The defining formulas, at a middle setting.
  f = make(7, 80, 40);
  const float fc = frequencyCurve(80 * paramScale);
  const float fl = fc * 0.5f * 0.5f, t = 1 - fl;
  EXPECT_EQ(f.ladderGain, fl + 0.8f * fl * t);
  EXPECT_EQ(f.ladderPole, 1 - 2 * f.ladderGain);
  EXPECT_NEAR(f.ladderFeedback, 4 * (40 * paramScale) * (1 + 0.5f * t * (5.6f * t * t + 1 - t)), 1e-6f);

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

TEST_F(FilterTest, EveryModeFollowsTheTwoPassArithmetic) {
  const std::vector<float> in = testSignal(600);
  struct Case {
    float cutoff, resonance;
  };
  const Case settings[] = {{127, 0}, {64, 100}, {20, 127}, {100, 127}, {0, 0}};
  for (int mode = 1; mode <= 7; ++mode) {
    for (const Case& c : settings) {
      for (int stride : {1, 2}) {
        Filter f = make(static_cast<float>(mode), c.cutoff, c.resonance);
        f.stride = stride;
        Reference ref{f.frequency, f.damping, f.ladderPole, f.ladderGain, f.ladderFeedback};
        // Interleave the signal with a marker to see that the other side is untouched.
        std::vector<float> buf(in.size() * stride, 7.0f);
        for (size_t i = 0; i < in.size(); ++i) buf[i * stride] = in[i];
        render(f, buf.data(), buf.data(), static_cast<int>(in.size()));
        for (size_t i = 0; i < in.size(); ++i) {
          const float want = ref.step(mode, in[i]);
          ASSERT_EQ(buf[i * stride], want) << "mode " << mode << " cutoff " << c.cutoff << " res "
                                           << c.resonance << " stride " << stride << " at " << i;
          if (stride == 2) {
            ASSERT_EQ(buf[i * 2 + 1], 7.0f);
          }
        }
        EXPECT_TRUE(std::isfinite(f.stage4) && std::isfinite(f.band));
      }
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

// Steady-state gain for a sine of normalised frequency w (radians/sample).
float sineGain(int mode, float cutoff, float resonance, float w, float level = 1.0f) {
  Filter f{};
  init(f, sampleRateConstantsFor(44100));
  const float p[3] = {static_cast<float>(mode), cutoff, resonance};
  set(f, p);
  const int n = 8192;
  std::vector<float> buf(n);
  for (int i = 0; i < n; ++i) buf[i] = level * std::sin(w * i);
  render(f, buf.data(), buf.data(), n);
  double e = 0;
  for (int i = n / 2; i < n; ++i) e += double(buf[i]) * buf[i];
  return static_cast<float>(std::sqrt(e / (n / 2) * 2.0)) / level;
}

TEST_F(FilterTest, ResponsesHaveTheirShape) {
  // Cutoff 64 puts the corner near 0.0625 rad/sample (two passes of f = 1/32);
  // test far below and far above it. The ladder's soft clip sits inside its
  // loop, so it is measured at a small level.
  // Whole cycles in the measured half (4096 samples) keep the RMS unbiased.
  const float cycle = 6.28318531f / 4096;
  const float lowW = 2 * cycle, highW = 1600 * cycle, small = 0.05f;
  struct Case {
    int mode;
    float w;
    float lo, hi;
  };
  const Case cases[] = {
      {1, lowW, 0.98f, 1.02f}, {1, highW, 0, 0.01f},   // low-pass
      {2, lowW, 0, 0.1f},      {2, highW, 0, 0.1f},    // band-pass
      {3, lowW, 0, 0.01f},     {3, highW, 0.9f, 1.1f}, // high-pass
      {4, lowW, 0.9f, 1.02f},  {4, highW, 0.9f, 1.1f}, // notch passes both ends
      {5, lowW, 0.9f, 1.1f},   {5, highW, 0.9f, 1.2f}, // peak
      {6, lowW, 0.98f, 1.02f}, {6, highW, 0, 0.01f},   // ladder low-pass
      {7, lowW, 0, 0.25f},     {7, highW, 0.95f, 1.05f},  // input minus a lagging low-pass
  };
  for (const Case& c : cases) {
    const float g = sineGain(c.mode, 64, 0, c.w, small);
    EXPECT_GE(g, c.lo) << "mode " << c.mode << " w " << c.w;
    EXPECT_LE(g, c.hi) << "mode " << c.mode << " w " << c.w;
  }
  // The notch removes its centre; resonance raises the low-pass there.
  const float wc = 4 * std::asin(frequencyCurve(0.5f) / 2);
  EXPECT_LT(sineGain(4, 64, 0, wc), 0.05f);
  EXPECT_GT(sineGain(1, 64, 120, wc), 10 * sineGain(1, 64, 0, wc));
  EXPECT_GT(sineGain(6, 64, 110, wc, small), 3 * sineGain(6, 64, 0, wc, small));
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
