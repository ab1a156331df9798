/*
 * Compares the distortion unit's renderers with independent models: plain formulas for overdrive,
 * clip and crusher, and a standalone Filter for the filter modes. The decimator has no such model
 * and is checked by its hold rate and by which inputs it lets through. Settings reach a Distortion
 * through init and then set, and rendering advances the hold and filter state inside it. Tests
 * that compare two renderings therefore start from fresh objects or clear that state first. Most
 * comparisons are exact, so a change in the order of float operations can fail them.
 */
#include "synth/units/distortion.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <vector>

#include "synth/units/constants.h"
#include "synth/units/numeric.h"

namespace orvo {
namespace {

// Both ends are included, so n must be at least 2: the step divides by n - 1.
std::vector<float> ramp(int n, float from, float to) {
  std::vector<float> v(n);
  for (int i = 0; i < n; ++i) v[i] = from + (to - from) * static_cast<float>(i) / static_cast<float>(n - 1);
  return v;
}

// The fixed seed gives the same samples on each run. The unsigned product wraps by definition, and
// reading the result as signed and scaling by about 1/2^31 spreads it over -level to +level.
std::vector<float> noise(int n, float level) {
  std::vector<float> v(n);
  uint32_t r = 99;
  for (int i = 0; i < n; ++i) {
    r = r * 1664525u + 1013904223u;
    v[i] = level * static_cast<float>(static_cast<int32_t>(r)) * 4.65661287e-10f;
  }
  return v;
}

// Comparing bytes is stricter than ==, since it tells -0 from +0.
bool sameBits(const float* a, const float* b, size_t n) { return std::memcmp(a, b, n * sizeof(float)) == 0; }

class DistortionTest : public ::testing::Test {
 protected:
  static inline const SampleRateConstants kRates = sampleRateConstantsFor(44100);

  // The parameters go in the order mode, gain, parameter 1, parameter 2. init comes before set so
  // that the sample-rate constants are in place when the settings are worked out.
  static Distortion make(float mode, float gain, float p1, float p2) {
    Distortion d{};
    init(d, kRates);
    const float p[4] = {mode, gain, p1, p2};
    set(d, p);
    return d;
  }
};

// The shaping formulas written out plainly.
float refOverdrive(float x, float gainParam, float p1, float p2) {
  // Gain doubles every 16 steps around 32: 0 gives 1/4, 32 gives 1 and 64 gives 4.
  const float g = pow2((gainParam - 32) * 0.0625f);
  // Dividing by atan(g) makes an unbiased input of 1 leave at parameter 1 / 128 whatever the gain.
  const float scale = p1 * paramScale / static_cast<float>(std::atan(static_cast<double>(g)));
  // The bias is scaled by g, so it acts as a fixed shift of the input: parameter 2 of 64 shifts by
  // 0, and 90 by 26/64, about 0.41.
  const float bias = (p2 - 64) * paramScale * 2 * g;
  return fastAtan(x * g + bias) * scale;
}

float refClip(float x, float gainParam, float p1, float p2) {
  const float g = pow2((gainParam - 32) * 0.0625f);
  const float bias = (p2 - 64) * paramScale * 2 * g;
  return std::clamp(x * g + bias, -1.0f, 1.0f) * (p1 * paramScale);
}

float refCrush(float x, float gainParam, float p1, float p2) {
  const float g = pow2((gainParam - 32) * 0.0625f);
  const float s = 256 * p1 + 1;
  const int64_t q = static_cast<int64_t>(std::nearbyint(x * (g * 32768 / s)));
  // The product is formed in 64 bits and then cut to its low 32 through an unsigned type, which
  // avoids signed overflow.
  const int32_t wrapped = static_cast<int32_t>(static_cast<uint32_t>(q * static_cast<int64_t>(std::nearbyint(s))));
  // Clamping comes before the XOR, so the result can pass full scale: p2 = 77 flips bits worth
  // 39424, and a zero input leaves at about 1.2.
  const int32_t c = std::clamp(wrapped, -32767, 32767) ^ (static_cast<int32_t>(p2) << 9);
  return static_cast<float>(c) / 32768;
}

TEST_F(DistortionTest, TransferCurvesMonoAndStereo) {
  struct Case {
    const char* name;
    float mode, gain, p1, p2;
    float (*ref)(float, float, float, float);
    float tolerance;  // the true arctangent may differ from detAtan in the last bit
  };
  const Case cases[] = {
      {"overdrive unity", 1, 32, 128, 64, refOverdrive, 1e-6f},
      {"overdrive hot, biased", 1, 127, 100, 90, refOverdrive, 1e-6f},
      {"overdrive soft, negative bias", 1, 0, 64, 10, refOverdrive, 1e-6f},
      {"clip unity", 2, 32, 128, 64, refClip, 0},
      {"clip hot, biased", 2, 100, 50, 20, refClip, 0},
      {"crusher 16 bit", 3, 32, 0, 0, refCrush, 0},
      {"crusher coarse with xor", 3, 40, 127, 77, refCrush, 0},
      {"crusher hot", 3, 127, 60, 3, refCrush, 0},
  };
  // The ramp runs to three times full scale, so the clamps are reached even at unity gain.
  const std::vector<float> in = ramp(2001, -3, 3);
  for (const Case& c : cases) {
    Distortion d = make(c.mode, c.gain, c.p1, c.p2);
    std::vector<float> mono(in.size()), stereo(in.size());
    renderMono(d, in.data(), mono.data(), static_cast<int>(in.size()));
    renderStereo(d, in.data(), stereo.data(), static_cast<int>(in.size() / 2));
    for (size_t i = 0; i < in.size(); ++i) {
      const float want = c.ref(in[i], c.gain, c.p1, c.p2);
      if (c.tolerance == 0) {
        ASSERT_EQ(mono[i], want) << c.name << " x=" << in[i];
      } else {
        ASSERT_NEAR(mono[i], want, c.tolerance) << c.name << " x=" << in[i];
      }
    }
    // Stereo treats every sample alike; the odd last sample is not part of a frame.
    EXPECT_TRUE(sameBits(mono.data(), stereo.data(), in.size() - 1)) << c.name;
  }
}

TEST_F(DistortionTest, ShaperEdges) {
  // Parameter 1 of 0 silences overdrive and clip.
  for (float mode : {1.0f, 2.0f}) {
    Distortion d = make(mode, 90, 0, 30);
    std::vector<float> v = ramp(100, -2, 2);
    renderMono(d, v.data(), v.data(), 100);
    for (float x : v) ASSERT_EQ(std::abs(x), 0.0f);
  }
  // Input 1 at gain 32 and zero bias leaves at parameter 1 / 128.
  Distortion d = make(1, 32, 100, 64);
  float x = 1.0f;
  renderMono(d, &x, &x, 1);
  EXPECT_NEAR(x, 100.0f / 128, 2e-5f);
  EXPECT_NEAR(d.inputGain, 1.0f, 0);
  EXPECT_EQ(make(1, 0, 64, 64).inputGain, 0.25f);
  // 2^((127 - 32) / 16) = 2^5.9375, about 61.3.
  EXPECT_NEAR(make(1, 127, 64, 64).inputGain, 61.3f, 0.05f);

  // A 16-bit quantiser, clamped to +-32767/32768.
  d = make(3, 32, 0, 0);
  // 0.25 is 8192 steps, and the extra 0.4 of a step must round away. The inputs of +-5 run into
  // the clamp.
  float q[3] = {0.25f + 0.4f / 32768, 5.0f, -5.0f};
  renderMono(d, q, q, 3);
  EXPECT_EQ(q[0], 0.25f);
  EXPECT_EQ(q[1], 32767.0f / 32768);
  EXPECT_EQ(q[2], -32767.0f / 32768);

  // The coarsest step leaves only 0, +-32513 and +-32767.
  d = make(3, 32, 127, 0);
  // Here s is 256 * 127 + 1 = 32513. An input of 1.5 is 1.51 steps and rounds to 2, and 65026 is
  // then clamped to 32767, which gives the outermost levels.
  std::vector<float> v = ramp(4001, -1.5f, 1.5f);
  renderMono(d, v.data(), v.data(), static_cast<int>(v.size()));
  std::set<float> levels(v.begin(), v.end());
  const std::set<float> want = {0.0f, 32513.0f / 32768, -32513.0f / 32768, 32767.0f / 32768, -32767.0f / 32768};
  EXPECT_EQ(levels, want);

  // The XOR acts on two's complement: -1 and +1 are coloured differently.
  d = make(3, 32, 0, 1);
  float s[2] = {1.0f / 32768, -1.0f / 32768};
  renderMono(d, s, s, 2);
  EXPECT_EQ(s[0], 513.0f / 32768);
  EXPECT_EQ(s[1], -513.0f / 32768);  // -1 ^ 512 = -513
}

TEST_F(DistortionTest, DecimatorHoldRates) {
  const std::vector<float> in = ramp(8192, -1, 1);  // every sample distinct
  auto holds = [&](float p1) {
    Distortion d = make(4, 32, p1, 0);
    std::vector<float> out(in.size());
    renderMono(d, in.data(), out.data(), static_cast<int>(in.size()));
    int n = 0;
    // Neighbouring inputs differ, so a change in the output marks a newly taken sample. One taken
    // at index 0 is not counted.
    for (size_t i = 1; i < out.size(); ++i) n += out[i] != out[i - 1];
    // Every output is an input taken at a wrap, held until the next.
    for (size_t i = 0; i < out.size(); ++i) {
      // The ramp has an even number of points and so skips 0, which leaves 0 to mean that nothing
      // has been taken yet.
      if (out[i] != 0.0f && (i == 0 || out[i] != out[i - 1])) {
        EXPECT_EQ(out[i], in[i]);
      }
    }
    return n;
  };
  EXPECT_GT(holds(127), 7700);  // about 0.947 of the samples
  EXPECT_LT(holds(127), 7800);
  EXPECT_GE(holds(0), 7);  // one new value every 1024 samples
  EXPECT_LE(holds(0), 8);
  // The increment is 2^22, and 1024 of them make 2^32, a full turn of a 32-bit phase. That is the
  // 1024-sample hold measured above.
  EXPECT_EQ(make(4, 32, 0, 0).holdIncrement, 2u * 2097152u);
}

TEST_F(DistortionTest, StereoDecimatorTakesBothSidesAtOnce) {
  Distortion d = make(4, 32, 40, 0);
  std::vector<float> in(2 * 3000);
  // The right side is the left negated, so the outputs stay opposite just when both sides are
  // taken from the same frame.
  for (int i = 0; i < 3000; ++i) {
    in[2 * i] = static_cast<float>(i);
    in[2 * i + 1] = static_cast<float>(-i);
  }
  std::vector<float> out(in.size());
  renderStereo(d, in.data(), out.data(), 3000);
  int changes = 0;
  for (int i = 0; i < 3000; ++i) {
    ASSERT_EQ(out[2 * i], -out[2 * i + 1]) << i;
    changes += i > 0 && out[2 * i] != out[2 * i - 2];
  }
  // An output stuck at zero would pass the symmetry check, so some movement is required too.
  EXPECT_GT(changes, 10);
}

TEST_F(DistortionTest, StereoFilterModes) {
  const int frames = 400;
  std::vector<float> in = noise(2 * frames, 0.5f);
  for (int mode = 5; mode <= 11; ++mode) {
    Distortion d = make(static_cast<float>(mode), 32, 70, 80);
    // Guard slots after the block must stay untouched.
    std::vector<float> out(2 * frames + 8, 9.0f);
    renderStereo(d, in.data(), out.data(), frames);
    for (int k = 0; k < 8; ++k) ASSERT_EQ(out[2 * frames + k], 9.0f);

    Filter ref{};
    init(ref, kRates);
    // Distortion modes 5 to 11 map to filter modes 1 to 7.
    const float fp[3] = {static_cast<float>(mode - 4), 70, 80};
    set(ref, fp);
    std::vector<float> want(2 * frames);
    if (mode <= 9) {  // each side through its own filter
      // The copy is made after set and before any rendering, so both sides start with equal
      // coefficients and equal state.
      Filter right = ref;
      std::vector<float> l(frames), r(frames);
      for (int i = 0; i < frames; ++i) {
        l[i] = in[2 * i];
        r[i] = in[2 * i + 1];
      }
      render(ref, l.data(), l.data(), frames);
      render(right, r.data(), r.data(), frames);
      for (int i = 0; i < frames; ++i) {
        want[2 * i] = l[i];
        want[2 * i + 1] = r[i];
      }
    } else {  // one filter through the interleaved stream
      // Left and right samples pass through the same state in turn, so the filter sees 2 * frames
      // consecutive samples.
      render(ref, in.data(), want.data(), 2 * frames);
    }
    EXPECT_TRUE(sameBits(out.data(), want.data(), want.size())) << "mode " << mode;
  }
}

TEST_F(DistortionTest, SharedStereoFilterAfterSeparateSides) {
  // A separate-sides mode leaves the strides at 2; the shared mode that
  // follows must still step one sample at a time and stay inside the block.
  const int frames = 64;
  std::vector<float> in = noise(2 * frames, 0.5f);
  Distortion d = make(7, 32, 70, 80);
  std::vector<float> scratch(2 * frames);
  renderStereo(d, in.data(), scratch.data(), frames);
  const float p[4] = {10, 32, 70, 80};
  set(d, p);
  // The reference below starts fresh, so what the first block left in this filter must be cleared
  // before the two can match.
  reset(d.filterLeft);
  std::vector<float> out(2 * frames + 4, 9.0f);
  renderStereo(d, in.data(), out.data(), frames);
  Filter ref{};
  init(ref, kRates);
  const float fp[3] = {6, 70, 80};
  set(ref, fp);
  std::vector<float> want(2 * frames);
  render(ref, in.data(), want.data(), 2 * frames);
  EXPECT_TRUE(sameBits(out.data(), want.data(), want.size()));
  for (int k = 0; k < 4; ++k) EXPECT_EQ(out[2 * frames + k], 9.0f);
}

// The mode wraps modulo 16, so 128 = 8 * 16 lands on Off, just as 16 does.
TEST_F(DistortionTest, ModeConfinedToSixteenEntries) {
  const std::vector<float> in = ramp(300, -1, 1);
  auto runMono = [&](float mode) {
    Distortion d = make(mode, 50, 100, 70);
    std::vector<float> out(in.size());
    renderMono(d, in.data(), out.data(), static_cast<int>(in.size()));
    return out;
  };
  EXPECT_EQ(runMono(16), in);        // 16 is Off
  EXPECT_EQ(runMono(17), runMono(1));  // 17 is Overdrive
  EXPECT_EQ(runMono(128), in);
  // 12..15 reach past the filter table: the ladder high-pass serves them.
  for (float m : {12.0f, 15.0f}) EXPECT_EQ(runMono(m), runMono(11)) << m;
  // Off in place changes nothing.
  Distortion d = make(0, 50, 100, 70);
  std::vector<float> v = in;
  renderStereo(d, v.data(), v.data(), 150);
  EXPECT_EQ(v, in);
}

TEST_F(DistortionTest, StatefulModesRenderInChunksAsInOneCall) {
  const int frames = 1200;
  const std::vector<float> in = noise(2 * frames, 0.7f);
  for (float mode : {4.0f, 5.0f, 9.0f, 10.0f, 11.0f}) {
    for (bool stereo : {false, true}) {
      // Lengths count frames in stereo and samples in mono, so both cases cover the same 2400
      // floats.
      const int units = stereo ? frames : 2 * frames;
      Distortion whole = make(mode, 32, 60, 90);
      std::vector<float> a(in.size());
      (stereo ? renderStereo : renderMono)(whole, in.data(), a.data(), units);
      // Chunks of 1 force all running state through the Distortion between samples. Sizes such as
      // 7 and 127 don't divide the length and end with a short chunk.
      for (int chunk : {1, 7, 127, 129, 300}) {
        Distortion d = make(mode, 32, 60, 90);
        std::vector<float> b(in.size());
        const int width = stereo ? 2 : 1;
        for (int i = 0; i < units; i += chunk) {
          const int n = std::min(chunk, units - i);
          (stereo ? renderStereo : renderMono)(d, in.data() + i * width, b.data() + i * width, n);
        }
        EXPECT_TRUE(sameBits(a.data(), b.data(), a.size())) << mode << " stereo " << stereo << " chunk " << chunk;
      }
    }
  }
}

TEST_F(DistortionTest, InitClearsStateNotSettings) {
  Distortion d = make(4, 32, 90, 0);
  std::vector<float> v = noise(100, 1);
  renderStereo(d, v.data(), v.data(), 50);
  // The filter fields are set by hand so that the reset has something to clear in both filters.
  d.filterLeft.low = 1;
  d.filterRight.stride = 2;
  reset(d);
  EXPECT_EQ(d.holdPhase, 0u);
  EXPECT_EQ(d.heldLeft, 0.0f);
  EXPECT_EQ(d.heldRight, 0.0f);
  EXPECT_EQ(d.filterLeft.low, 0.0f);
  EXPECT_EQ(d.filterRight.stride, 1);
  EXPECT_EQ(d.mode, 4);
  // A fresh object with the same settings gives the increment that must survive the reset.
  EXPECT_EQ(d.holdIncrement, make(4, 32, 90, 0).holdIncrement);
}

}  // namespace
}  // namespace orvo
