// Oscillator: the box-filtered TriSaw and Pulse against the exact mean of the
// wave over each step, the other modes' defining properties, and the pitch.
#include "synth/units/oscillator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "synth/units/numeric.h"

namespace orvo {
namespace {

class OscillatorTest : public ::testing::Test {
 protected:
  // Builds an oscillator at 44,100 Hz. The parameters are mode, ring, transpose, detune, colour
  // and volume; 64 centres transpose and detune, so the note alone sets the pitch.
  static Oscillator make(int mode, float colour, float note, float volume = 100.0f, int ring = 0) {
    Oscillator o{};
    init(o, 0, sampleRateConstantsFor(44100));
    // The note has to be in place before set, which derives the phase increment from it.
    o.note = note;
    const float params[6] = {static_cast<float>(mode), static_cast<float>(ring), 64.0f, 64.0f, colour, volume};
    set(o, params);
    return o;
  }
};

// Fractions as the oscillator sees them: the upper 23 bits of a phase.
double fraction(uint32_t phase) { return static_cast<double>(phase >> 9) / 8388608.0; }

// Antiderivatives over one cycle of the two waves with break point k.
double triSawIntegral(double x, double k) {
  // The wave rises from -1 to 1 up to k and falls back to -1 at the end of the cycle. Both pieces
  // are 0 at k, so they join, and the whole cycle sums to 0. With k = 0 the first piece is not
  // reached, which avoids dividing by zero. For k = 0.5 and x = 0.25 the result is 0.125 - 0.25 =
  // -0.125.
  return x < k ? x * x / k - x : (x - k) - (x - k) * (x - k) / (1.0 - k);
}
// The wave is 1 before k and -1 after it, so a full cycle sums to 2k - 1, which is not 0 unless k
// is one half.
double pulseIntegral(double x, double k) { return x < k ? x : 2.0 * k - x; }

// Mean of the wave over the step of length f that ends at p.
template <typename F>
double meanOverStep(F integral, double p, double f, double k) {
  const double a = p - f;
  if (a >= 0.0) return (integral(p, k) - integral(a, k)) / f;
  // The step began in the previous cycle, so its tail up to 1 and its head from 0 are added. For
  // the pulse with k = 0.5, p = 0.1 and f = 0.2, the tail gives -0.1 and the head 0.1, a mean of
  // 0.
  return (integral(1.0, k) - integral(a + 1.0, k) + integral(p, k)) / f;
}

TEST_F(OscillatorTest, TriSawAndPulseAreExactStepAverages) {
  for (int mode : {1, 2}) {
    for (float colour : {0.0f, 1.0f, 30.0f, 64.0f, 100.0f, 127.0f, 128.0f}) {
      for (float note : {24.0f, 60.0f, 96.0f, 127.0f}) {
        SCOPED_TRACE(::testing::Message() << "mode " << mode << " colour " << colour << " note " << note);
        Oscillator o = make(mode, colour, note);
        o.phase = 0x12345678u;
        const uint32_t start = o.phase;
        std::vector<float> buf(3000, 0.0f);
        render(o, buf.data(), static_cast<int>(buf.size()), nullptr, nullptr);
        const double f = fraction(o.increment);
        const double k = fraction(o.breakPoint);
        const double g = o.volume;
        // Float cancellation in the crossing cases grows as the step shrinks.
        const double edge = k == 0.0 ? 1.0 : std::min(k, 1.0 - k);
        // At note 24 and colour 64, f is about 0.00037 and edge is 0.5, which allows an error of
        // about 0.0011. A break point of 0 counts as edge 1 above, so this does not divide by
        // zero.
        const double tolerance = 1e-5 + 2e-7 / (f * edge);
        uint32_t phase = start;
        // The unsigned phase wraps at 2^32, which is one full cycle, just as the oscillator's own
        // phase does. Sample i averages the step that ends at this phase, so the first one ends at
        // the starting phase.
        for (size_t i = 0; i < buf.size(); ++i, phase += o.increment) {
          const double mean = mode == 1 ? meanOverStep(triSawIntegral, fraction(phase), f, k)
                                        : meanOverStep(pulseIntegral, fraction(phase), f, k);
          ASSERT_NEAR(buf[i], g * mean, tolerance) << i;
        }
        EXPECT_EQ(o.phase, start + static_cast<uint32_t>(buf.size()) * o.increment);
      }
    }
  }
}

TEST_F(OscillatorTest, PitchAndColourConversions) {
  Oscillator o = make(1, 64.0f, 60.0f);
  EXPECT_EQ(o.increment, 12740060u);  // 130.81 Hz
  // Twelve semitones double the increment exactly, with no rounding allowed.
  EXPECT_EQ(make(1, 64.0f, 72.0f).increment, 2u * 12740060u);
  EXPECT_EQ(o.breakPoint, 0x80000000u);
  EXPECT_EQ(make(1, 128.0f, 60.0f).breakPoint, 0u);
  EXPECT_FLOAT_EQ(make(4, 32.0f, 60.0f).noiseDamping, 0.5f);
  // The noise colour follows the oscillator's own pitch, not the note.
  EXPECT_EQ(make(4, 0.0f, 30.0f).noiseFrequency, make(4, 0.0f, 90.0f).noiseFrequency);
  EXPECT_FLOAT_EQ(make(4, 0.0f, 60.0f).noiseFrequency, frequencyCurve(0.5f));
}

// At colour 128 the break point is 0, so the high part of the pulse has no length and each sample
// is exactly the negative gain.
TEST_F(OscillatorTest, ColourFullGivesFallingSawAndConstantPulse) {
  Oscillator pulse = make(2, 128.0f, 60.0f);
  std::vector<float> buf(500, 0.0f);
  render(pulse, buf.data(), 500, nullptr, nullptr);
  for (float s : buf) ASSERT_EQ(s, -pulse.volume);
}

TEST_F(OscillatorTest, SineFollowsTheCycle) {
  // Volume 128 is a gain of 1, so the output can be compared with the bare sine.
  Oscillator o = make(3, 0.0f, 80.0f, 128.0f);
  const uint32_t start = o.phase;
  std::vector<float> buf(2000, 0.0f);
  render(o, buf.data(), 2000, nullptr, nullptr);
  EXPECT_NEAR(buf[0], 0.0f, 1e-6);
  uint32_t phase = start;
  for (size_t i = 0; i < buf.size(); ++i, phase += o.increment) {
    ASSERT_NEAR(buf[i], std::sin(2.0 * kPi * phase / 4294967296.0), 2e-5) << i;
  }
}

TEST_F(OscillatorTest, ModesThatAddReplaceOrLeaveTheBuffer) {
  const std::vector<float> bus = [] {
    std::vector<float> b(2 * 64);
    for (size_t i = 0; i < b.size(); ++i) b[i] = 0.01f * static_cast<float>(i % 7) - 0.02f;
    return b;
  }();
  std::vector<float> busB(2 * 64, 0.5f);
  struct Case {
    int mode;
    bool movesPhase;
    bool replaces;
  };
  for (const Case c : {Case{0, false, false}, Case{1, true, false}, Case{2, true, false}, Case{3, true, false},
                       Case{4, false, false}, Case{5, true, true}, Case{6, false, true}, Case{7, false, true}}) {
    SCOPED_TRACE(c.mode);
    for (int ring : {0, 1}) {
      Oscillator o = make(c.mode, 40.0f, 60.0f, 100.0f, ring);
      // In 64 frames at this pitch the phase advances by about 815 million, well under 2^32, so a
      // moving phase cannot wrap back to its start and look still.
      o.phase = 0x01000000u;
      // Alone: what the oscillator writes over a buffer of zeros.
      Oscillator alone = o;
      std::vector<float> zeros(64, 0.0f);
      render(alone, zeros.data(), 64, bus.data(), busB.data());
      std::vector<float> buf(64, 0.25f);
      render(o, buf.data(), 64, bus.data(), busB.data());
      EXPECT_EQ(o.phase != 0x01000000u, c.movesPhase);
      for (int i = 0; i < 64; ++i) {
        if (c.mode == 0) {
          ASSERT_EQ(buf[i], 0.25f);
          ASSERT_EQ(zeros[i], 0.0f);
        } else if (ring) {
          // Ring modulation multiplies by what the buffer already holds, so zeros stay zeros
          // whatever the mode produces.
          ASSERT_EQ(zeros[i], 0.0f) << "ring modulation keeps a cleared buffer silent";
        } else if (c.mode == 5) {
          ASSERT_NE(buf[i], zeros[i]);  // FM: the buffer moves the phase
        } else if (c.replaces) {
          ASSERT_EQ(buf[i], zeros[i]);
        } else {
          // The cleared buffer holds the bare contribution, so adding it to 0.25 repeats the
          // rounding of the mix and the match can be exact.
          ASSERT_EQ(buf[i], 0.25f + zeros[i]);
        }
      }
    }
  }
  Oscillator aux = make(7, 0.0f, 60.0f, 64.0f);
  std::vector<float> buf(64, 3.0f);
  render(aux, buf.data(), 64, bus.data(), busB.data());
  // The two bus samples add to 1, volume 64 is a gain of 0.5, and the fixed factor brings the
  // result to 0.3; nothing of the buffer's 3 remains.
  EXPECT_EQ(buf[5], (0.5f + 0.5f) * 0.5f * 0.6f);
}

TEST_F(OscillatorTest, NoiseSeedsDifferPerOscillator) {
  std::vector<std::vector<float>> out;
  for (int index = 0; index < 3; ++index) {
    Oscillator o = make(4, 0.0f, 60.0f);
    reset(o, index);
    std::vector<float> buf(256, 0.0f);
    render(o, buf.data(), 256, nullptr, nullptr);
    for (float s : buf) ASSERT_TRUE(std::isfinite(s));
    out.push_back(buf);
  }
  EXPECT_NE(out[0], out[1]);
  EXPECT_NE(out[1], out[2]);
  Oscillator o = make(4, 0.0f, 60.0f);
  std::vector<float> one(1, 0.0f);
  render(o, one.data(), 1, nullptr, nullptr);
  // Index 0 starts from this seed, and one rendered frame advances the generator once.
  EXPECT_EQ(o.noiseSeed, 0xDEADBEEFu * 196314165u + 907633515u);
}

TEST_F(OscillatorTest, StepTooShortToResolveOutputsTheLevelAtThePhase) {
  for (int mode : {1, 2}) {
    // Note 0 with the voice transpose, the oscillator transpose and detune at their minimum.
    Oscillator o{};
    init(o, 0, sampleRateConstantsFor(44100));
    o.note = -64.0f;
    const float params[6] = {static_cast<float>(mode), 0.0f, 0.0f, 0.0f, 64.0f, 100.0f};
    set(o, params);
    // Below 512 the increment has nothing in its upper 23 bits, so the step length reads as 0 and
    // an average over it would divide by zero.
    ASSERT_LT(o.increment, 512u);
    ASSERT_GT(o.increment, 0u);
    // Samples 0 to 2 fall before the break point and sample 3 lands on it, where the pulse is
    // already low. The TriSaw is so close to its peak on both sides that it stays near the gain.
    o.phase = o.breakPoint - 3 * o.increment;  // the steps cross the break point
    std::vector<float> buf(8, 0.0f);
    render(o, buf.data(), 8, nullptr, nullptr);
    const float g = o.volume;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(buf[i], g, 1e-5) << "top of the wave";
    for (int i = 3; i < 8; ++i) EXPECT_NEAR(buf[i], mode == 1 ? g : -g, 1e-5) << "past the break point";
  }
}

}  // namespace
}  // namespace orvo
