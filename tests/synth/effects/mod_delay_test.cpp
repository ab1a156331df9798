/*
 * Checks a modulated stereo delay: how its seven parameters become gains, delays and phases, when
 * it leaves the signal untouched, and whether its output equals a plain per-sample model. Unit
 * owns the two rings and gives the delay their addresses, so it has to outlive the renders.
 * Reference keeps its own rings, position and phase but takes the coefficients from the delay
 * under test. A wrong conversion therefore cannot show in that comparison; the tests of fixed
 * values, lags and echoes are there for it.
 */
#include "synth/effects/mod_delay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "synth/units/constants.h"
#include "synth/units/numeric.h"

namespace orvo {
namespace {

// Reference's callers add this to each input sample before both the line and the dry path. The
// results are compared exactly, so it has to match what the render adds.
constexpr float kOff = 3.81469727e-06f;

std::vector<float> noise(int n, float level, uint32_t seed) {
  std::vector<float> v(n);
  for (float& x : v) {
    // The unsigned product wraps at 32 bits, and read as signed it covers both signs; the last
    // factor, about 2^-31, brings it to within -level and level. The same seed gives the same
    // noise on each run.
    seed = seed * 1664525u + 1013904223u;
    x = level * static_cast<float>(static_cast<int32_t>(seed)) * 4.65661287e-10f;
  }
  return v;
}

bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  // Comparing bytes tells 0.0 from -0.0, which == on floats would not. The sizes are compared
  // first, so memcmp stays inside both vectors.
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// A unit with its own rings, as the engine gives them.
struct Unit {
  std::vector<float> left, right;
  ModDelay d{};
  explicit Unit(int length) : left(length, 1.0f), right(length, 1.0f) {
    // The last index serves as the wrap mask, so length has to be a power of two.
    init(d, left.data(), right.data(), length - 1, sampleRateConstantsFor(44100));
    // A reset clears the rings and rewinds whatever ran before.
    std::fill(left.begin(), left.end(), 1.0f);
    std::fill(right.begin(), right.end(), 1.0f);
    // Position and phase are set off zero so that a reset that forgot them would show in the
    // bypass test, which expects both at 0.
    d.writePos = 77;
    d.lfoPhase = 12345;
    reset(d);
  }
  void configure(float amount, float fb, float dl, float dr, float rate, float depth, float phase) {
    const float p[7] = {amount, fb, dl, dr, rate, depth, phase};
    set(d, p);
  }
};

// The per-sample arithmetic written out plainly: one side at a time.
struct Reference {
  std::vector<float> left, right;
  int pos = 0;
  uint32_t phase = 0;
  explicit Reference(int length) : left(length, 0.0f), right(length, 0.0f) {}

  // A triangle over one turn of the phase: 0 gives 0, 0x40000000 gives 0x80000000, 0x80000000
  // gives the peak 0xffffffff, and 0xffffffff is back down at 1.
  static uint32_t tri(uint32_t p) { return (p >> 31) ? ~(p * 2u) : p * 2u; }

  float side(std::vector<float>& ring, const ModDelay& d, float in, uint32_t ph, int delay, int extra) {
    const int mask = static_cast<int>(ring.size()) - 1;
    // A 32.32 fixed-point lag: the high word is whole samples, the low word the fraction. With tri
    // at 0x80000000 and a depth of 1015 it is 507.5, so n grows by 507 and frac is 0.5. Dropping 9
    // bits leaves 23, which a float holds exactly.
    const unsigned long long prod = static_cast<unsigned long long>(tri(ph)) * static_cast<unsigned>(d.modDepth);
    const int n = delay + static_cast<int>(prod >> 32);
    const float frac = static_cast<float>(static_cast<uint32_t>(prod) >> 9) / 8388608.0f;
    const int i0 = (pos - n - extra) & mask;
    const int i1 = (i0 + 1) & mask;
    // i1 is one sample newer than i0. A frac of 0 reads i1 alone, a lag of n + extra - 1; as frac
    // nears 1 the tap moves to i0. So extra is what makes the right side lag one sample more than
    // the left.
    const float delayed = ring[i0] + (1.0f - frac) * (ring[i1] - ring[i0]);
    // Written after the read, so a tap on the current slot still gets the sample from one whole
    // ring ago.
    ring[pos] = in + d.feedback * delayed;
    return delayed;
  }

  void step(const ModDelay& d, float inL, float inR, float& dL, float& dR) {
    // Both sides use the same position and the same phase before either advances; only the offset
    // parts their sweeps.
    dR = side(right, d, inR, phase + d.lfoPhaseOffset, d.delayRight, 1);
    dL = side(left, d, inL, phase, d.delayLeft, 0);
    phase += d.lfoRate;
    pos = (pos + 1) & (static_cast<int>(left.size()) - 1);
  }
};

class ModDelayTest : public ::testing::Test {
 protected:
};

TEST_F(ModDelayTest, ParameterConversion) {
  Unit chorus(kChorusRingLength), global(kDelayRingLength);
  // Amount 0 gives (0 - 64) / 64 = -1 wet, and dry is 1 - |wet| = 0. A delay step is 8 samples on
  // this ring, so 127 gives 1016.
  chorus.configure(0, 0, 127, 1, 64, 127, 64);
  EXPECT_EQ(chorus.d.wetGain, -1.0f);
  EXPECT_EQ(chorus.d.dryGain, 0.0f);
  EXPECT_EQ(chorus.d.feedback, -1.0f);
  EXPECT_EQ(chorus.d.delayLeft, 1016);
  EXPECT_EQ(chorus.d.delayRight, 8);
  EXPECT_EQ(chorus.d.modDepth, 1015);
  EXPECT_EQ(chorus.d.lfoPhaseOffset, 0u);
  // The rate is a phase step per sample; times 44100 and divided by 2^32 it is in Hz.
  EXPECT_NEAR(chorus.d.lfoRate * 44100.0 / 4294967296.0, 0.633, 0.001);
  chorus.configure(127, 64, 128, 128, 0, 128, 0);
  EXPECT_EQ(chorus.d.wetGain, 0.984375f);
  EXPECT_EQ(chorus.d.dryGain, 0.015625f);
  EXPECT_EQ(chorus.d.feedback, 0.0f);
  EXPECT_EQ(chorus.d.delayLeft, 1024);
  EXPECT_EQ(chorus.d.modDepth, 1023);
  EXPECT_EQ(chorus.d.lfoPhaseOffset, 0x80000000u);  // half a cycle away
  EXPECT_NEAR(chorus.d.lfoRate * 44100.0 / 4294967296.0, 0.0198, 0.0001);
  chorus.configure(64, 96, 0, 0, 127, 0, 96);
  // Compared as bits, because amount 64 has to give +0 and not -0.
  EXPECT_EQ(floatToBits(chorus.d.wetGain), 0u);
  EXPECT_EQ(chorus.d.dryGain, 1.0f);
  EXPECT_EQ(chorus.d.feedback, 0.5f);
  EXPECT_EQ(chorus.d.lfoPhaseOffset, 0x40000000u);
  EXPECT_NEAR(chorus.d.lfoRate * 44100.0 / 4294967296.0, 19.2, 0.05);
  // On the long ring a delay step is 248 samples: 127 * 248 = 31496.
  global.configure(32, 32, 127, 64, 64, 64, 64);
  EXPECT_EQ(global.d.delayLeft, 31496);
  EXPECT_EQ(global.d.delayRight, 15872);
  EXPECT_EQ(global.d.wetGain, -0.5f);
  EXPECT_EQ(global.d.dryGain, 0.5f);
}

TEST_F(ModDelayTest, BypassTouchesNothing) {
  // Amount 64, and the cleared unit before any set: the signal passes bit-exact.
  for (bool configured : {false, true}) {
    Unit u(kChorusRingLength);
    if (configured) u.configure(64, 0, 10, 20, 64, 64, 0);
    const std::vector<float> in = noise(2 * 300, 0.5f, 5);
    std::vector<float> buf = in;
    renderInPlace(u.d, buf.data(), 300);
    EXPECT_TRUE(sameBits(buf, in));
    EXPECT_EQ(u.d.writePos, 0);
    EXPECT_EQ(u.d.lfoPhase, 0u);
    std::vector<float> mix = in;
    renderFromBus(u.d, in.data(), mix.data(), 300);
    EXPECT_TRUE(sameBits(mix, in));
    // The rings were filled with ones before the reset, so zeros here prove both that the reset
    // cleared the left one and that bypass wrote nothing to it.
    EXPECT_TRUE(std::all_of(u.left.begin(), u.left.end(), [](float v) { return v == 0.0f; }));
  }
  // Bypass pauses the line: it resumes where it stood.
  Unit u(kChorusRingLength);
  u.configure(100, 64, 10, 10, 64, 64, 64);
  std::vector<float> buf = noise(2 * 50, 0.5f, 6);
  renderInPlace(u.d, buf.data(), 50);
  const ModDelay before = u.d;
  u.configure(64, 64, 10, 10, 64, 64, 64);
  renderInPlace(u.d, buf.data(), 50);
  EXPECT_EQ(u.d.writePos, before.writePos);
  EXPECT_EQ(u.d.lfoPhase, before.lfoPhase);
}

TEST_F(ModDelayTest, FixedTapLags) {
  // Depth 0: the right side lags n samples, the left n - 1; a delay of 0 on
  // the right (1 on the left) reads the slot about to be overwritten.
  struct Case {
    int ring;
    float delayParam;
    int rightLag, leftLag;
  };
  const Case cases[] = {
      {kChorusRingLength, 10, 80, 79},
      {kChorusRingLength, 0, 2048, 2047},
      {kChorusRingLength, 127, 1016, 1015},
      {kDelayRingLength, 3, 744, 743},
  };
  for (const Case& c : cases) {
    Unit u(c.ring);
    // Wet gain is -1 here, so the echo comes back inverted and lagOf looks at the negated output.
    u.configure(0, 64, c.delayParam, c.delayParam, 0, 0, 64);  // fully wet, no feedback
    // Ten frames more than the ring, so that even the lag of a whole ring, 2048, falls inside the
    // buffer.
    const int frames = c.ring + 10;
    std::vector<float> buf(2 * frames, 0.0f);
    buf[0] = 1.0f;
    buf[1] = 1.0f;
    renderInPlace(u.d, buf.data(), frames);
    auto lagOf = [&](int side) {
      for (int i = 0; i < frames; ++i) {
        if (-buf[2 * i + side] > 0.5f) return i;
      }
      return -1;
    };
    EXPECT_EQ(lagOf(1), c.rightLag) << c.delayParam;
    EXPECT_EQ(lagOf(0), c.leftLag) << c.delayParam;
  }
  Unit u(kChorusRingLength);
  u.configure(0, 64, 1, 0, 0, 0, 64);
  EXPECT_EQ(u.d.delayLeft, 8);
}

TEST_F(ModDelayTest, GlobalDelayFeedbackSign) {
  // Feedback 0 is -1: echoes keep their level and alternate in sign, on the
  // bus path with no dry signal.
  Unit u(kDelayRingLength);
  u.configure(127, 0, 1, 1, 0, 0, 64);  // delays 248 (left 247)
  const int frames = 248 * 4 + 10;
  std::vector<float> bus(frames, 0.0f), mix(2 * frames, 0.0f);
  bus[0] = 1.0f;
  renderFromBus(u.d, bus.data(), mix.data(), frames);
  const float wet = 0.984375f;
  for (int k = 1; k <= 4; ++k) {
    // The first echo is the input itself; each later one has been through the -1 feedback once
    // more, so the second is negative and the third positive again.
    const float sign = (k % 2) ? 1.0f : -1.0f;
    EXPECT_NEAR(mix[2 * (248 * k) + 1], sign * wet, 1e-4f) << k;
    EXPECT_NEAR(mix[2 * (247 * k)], sign * wet, 1e-4f) << k;
  }
  EXPECT_EQ(mix[0], 0.0f);  // no dry path
  EXPECT_EQ(mix[1], 0.0f);
}

TEST_F(ModDelayTest, SweptLineFollowsTheDefinedArithmetic) {
  struct Case {
    int ring;
    float params[7];
  };
  // In the farthest case the right tap can reach 1024 + 1022 + 1 = 2047 samples back, the last
  // slot a ring of 2048 has.
  const Case cases[] = {
      {kChorusRingLength, {90, 40, 12, 20, 120, 100, 30}},
      {kChorusRingLength, {10, 110, 128, 128, 127, 128, 0}},  // farthest reach
      {kDelayRingLength, {100, 20, 2, 3, 110, 127, 100}},
      // Lags of 0 to 9 samples, a fast sweep: taps inside and just beyond
      // the last few written slots, and whole lags that change every few
      // samples.
      {kChorusRingLength, {30, 100, 0, 0, 127, 1.1f, 10}},
      {kChorusRingLength, {120, 20, 0, 0.6f, 100, 0.6f, 70}},
  };
  const int frames = 5000;
  const std::vector<float> in = noise(2 * frames, 0.4f, 7);
  const std::vector<float> bus = noise(frames, 0.4f, 8);
  for (const Case& c : cases) {
    Unit u(c.ring), g(c.ring);
    set(u.d, c.params);
    set(g.d, c.params);
    Reference ru(c.ring), rg(c.ring);
    // The mix starts at 0.25 rather than 0 to show that the bus path adds to what is there.
    std::vector<float> buf = in, mix(2 * frames, 0.25f);
    renderInPlace(u.d, buf.data(), frames);
    renderFromBus(g.d, bus.data(), mix.data(), frames);
    for (int i = 0; i < frames; ++i) {
      float dL, dR;
      const float inL = in[2 * i] + kOff, inR = in[2 * i + 1] + kOff;
      ru.step(u.d, inL, inR, dL, dR);
      ASSERT_EQ(buf[2 * i], u.d.dryGain * inL + u.d.wetGain * dL) << i;
      ASSERT_EQ(buf[2 * i + 1], u.d.dryGain * inR + u.d.wetGain * dR) << i;
      const float x = bus[i] + kOff;
      rg.step(g.d, x, x, dL, dR);
      ASSERT_EQ(mix[2 * i], 0.25f + g.d.wetGain * dL) << i;
      ASSERT_EQ(mix[2 * i + 1], 0.25f + g.d.wetGain * dR) << i;
    }
    // Equal output could hide a drift at the very end, so the phase and position left for the next
    // call are compared too.
    EXPECT_EQ(u.d.lfoPhase, ru.phase);
    EXPECT_EQ(u.d.writePos, ru.pos);
  }
}

// After renders of several lengths, some wrapping the ring: a non-finite
// sample in a slot the last render wrote is seen, one in the slot before them
// is not; a bypassed delay writes nothing.
TEST_F(ModDelayTest, WrittenFiniteSeesWhatTheLastRenderWrote) {
  const int length = 512;
  Unit u(length);
  u.configure(100, 30, 5, 9, 125, 90, 20);
  const std::vector<float> bus = noise(4000, 0.4f, 3);
  int at = 0;
  for (const int n : {1, 37, 128, 280, 600, 128}) {
    SCOPED_TRACE(n);
    std::vector<float> mix(2 * n, 0.0f);
    renderFromBus(u.d, bus.data() + at, mix.data(), n);
    at += n;
    ASSERT_TRUE(writtenFinite(u.d, n));
    // A render of 600 frames writes all 512 slots, some twice; there is then no slot before them,
    // and the loop skips a back of 513.
    const int written = std::min(n, length);
    for (std::vector<float>* ring : {&u.left, &u.right}) {
      for (const int back : {1, written, written + 1}) {
        if (back > length) continue;
        float& slot = (*ring)[static_cast<size_t>((u.d.writePos - back) & (length - 1))];
        const float kept = slot;
        slot = NAN;
        EXPECT_EQ(writtenFinite(u.d, n), back > written) << back;
        // Put back before the next render, or the NaN would enter the feedback and spoil the later
        // checks.
        slot = kept;
      }
    }
  }
  u.configure(64, 30, 5, 9, 125, 90, 20);
  u.left[3] = NAN;
  EXPECT_TRUE(writtenFinite(u.d, 128));
}

TEST_F(ModDelayTest, ChunkedRenderingEqualsOneCall) {
  const int frames = 3000;
  const std::vector<float> in = noise(2 * frames, 0.4f, 9);
  const float p[7] = {100, 30, 5, 9, 125, 90, 20};
  Unit whole(kChorusRingLength);
  set(whole.d, p);
  std::vector<float> a = in;
  renderInPlace(whole.d, a.data(), frames);
  // Sizes that do not divide 3000 leave a shorter last call: chunks of 7 end with one of 4.
  for (int chunk : {1, 7, 127, 129, 300}) {
    Unit u(kChorusRingLength);
    set(u.d, p);
    std::vector<float> b = in;
    for (int i = 0; i < frames; i += chunk) renderInPlace(u.d, b.data() + 2 * i, std::min(chunk, frames - i));
    EXPECT_TRUE(sameBits(a, b)) << chunk;
  }
}

}  // namespace
}  // namespace orvo
