#include "synth/effects/reverb.h"

#include <algorithm>
#include <cstring>

#include "synth/effects/reverb_products.h"
#include "synth/units/numeric.h"
#include "synth/units/quad.h"

namespace orvo {

namespace {

constexpr float kMaxOnePole = 1.0f;
constexpr float kBaseGains[6] = {0.96638459f, 0.95818639f, 0.95378393f, 0.95093316f, 0.99426007f, 0.99804473f};

// Start of each line inside the shared storage, each followed by its guard.
constexpr auto kLineStarts = [] {
  struct Starts {
    int at[12];
  } s{};
  int total = 0;
  for (int i = 0; i < 12; ++i) {
    s.at[i] = total;
    total += kReverbLineLengths[i] + kReverbLineGuard;
  }
  return s;
}();
static_assert(kLineStarts.at[11] + kReverbLineLengths[11] + kReverbLineGuard == kReverbLineStorage);
static_assert(kReverbLineGuard == 3);  // four samples at a time

inline Quad splat(float x) { return Quad{x, x, x, x}; }

// Rows of four consecutive samples become four samples' columns, and back.
inline void transpose(Quad& a, Quad& b, Quad& c, Quad& d) {
  const Quad ab0 = __builtin_shufflevector(a, b, 0, 4, 1, 5);
  const Quad ab1 = __builtin_shufflevector(a, b, 2, 6, 3, 7);
  const Quad cd0 = __builtin_shufflevector(c, d, 0, 4, 1, 5);
  const Quad cd1 = __builtin_shufflevector(c, d, 2, 6, 3, 7);
  a = __builtin_shufflevector(ab0, cd0, 0, 1, 4, 5);
  b = __builtin_shufflevector(ab0, cd0, 2, 3, 6, 7);
  c = __builtin_shufflevector(ab1, cd1, 0, 1, 4, 5);
  d = __builtin_shufflevector(ab1, cd1, 2, 3, 6, 7);
}

// Both sides, four samples at a time. No line is shorter than four samples,
// so a sample never reads what another of the same four writes: the four
// combs of a side run as the four lanes of one value, and four samples at a
// time pass the all-passes as one. The low cut's state runs as left, right,
// left, right. Every lane holds one sample's value, so every product (and the
// underflow flag it may raise) is one of the sample-by-sample pass, with the
// same arithmetic in the same order.
struct Network {
  float* line[12];
  int32_t pos[12];
  float comb[8];
  float lowCut[2];

  void load(Reverb& r) {
    for (int k = 0; k < 12; ++k) {
      line[k] = r.lines + kLineStarts.at[k];
      pos[k] = r.positions[k];
    }
    std::memcpy(comb, r.combStates, sizeof comb);
    std::memcpy(lowCut, r.lowCutStates, sizeof lowCut);
  }

  void store(Reverb& r) const {
    std::memcpy(r.positions, pos, sizeof pos);
    std::memcpy(r.combStates, comb, sizeof comb);
    std::memcpy(r.lowCutStates, lowCut, sizeof lowCut);
  }

  void advance(int by) {
    for (int k = 0; k < 12; ++k) {
      pos[k] += by;
      if (pos[k] >= kReverbLineLengths[k]) pos[k] -= kReverbLineLengths[k];
    }
  }

  // Four samples of line k from here: where they run over the line's end,
  // its first slots are copied into the guard past the end first, and the
  // four are read and written there.
  float* openGroup(int k) {
    if (pos[k] + 4 > kReverbLineLengths[k]) {
      std::memcpy(line[k] + kReverbLineLengths[k], line[k], kReverbLineGuard * sizeof(float));
    }
    return line[k] + pos[k];
  }

  // After the four: what was written into the guard goes back to the line's
  // first slots.
  void closeGroup(int k) {
    pos[k] += 4;
    if (pos[k] > kReverbLineLengths[k]) {
      std::memcpy(line[k], line[k] + kReverbLineLengths[k], kReverbLineGuard * sizeof(float));
    }
    if (pos[k] >= kReverbLineLengths[k]) pos[k] -= kReverbLineLengths[k];
  }

  // One all-pass on one sample (T float) or four consecutive ones (T Quad).
  template <typename T, typename Mul>
  static T allPass(T y, float* at, T gain, Mul& mul) {
    T d;
    std::memcpy(&d, at, sizeof d);
    const T v = y + mul(gain, d);
    std::memcpy(at, &v, sizeof v);
    return d - mul(gain, v);
  }

  // One sample through the network.
  template <typename Mul>
  void step(float x, float* mix, Quad gains, Quad damp, Quad cutq, QuadBits invertOdd, const float* g, Quad& sl,
            Quad& sr, Quad& h, Mul& mul) {
    const Quad in = reinterpret_cast<Quad>(reinterpret_cast<QuadBits>(splat(x)) ^ invertOdd);
    float* c[8];
    for (int k = 0; k < 4; ++k) {
      c[k] = line[k] + pos[k];
      c[4 + k] = line[6 + k] + pos[6 + k];
    }
    sl = sl + mul(damp, (in + mul(gains, Quad{*c[0], *c[1], *c[2], *c[3]})) - sl);
    sr = sr + mul(damp, (in + mul(gains, Quad{*c[4], *c[5], *c[6], *c[7]})) - sr);
    for (int k = 0; k < 4; ++k) {
      *c[k] = sl[k];
      *c[4 + k] = sr[k];
    }
    float yl = ((sl[0] + sl[1]) + sl[2]) + sl[3];
    float yr = ((sr[0] + sr[1]) + sr[2]) + sr[3];
    yl = allPass(yl, line[4] + pos[4], g[4], mul);
    yl = allPass(yl, line[5] + pos[5], g[5], mul);
    yr = allPass(yr, line[10] + pos[10], g[4], mul);
    yr = allPass(yr, line[11] + pos[11], g[5], mul);
    const Quad y = {yl, yr, yl, yr};
    h = h + mul(cutq, y - h);
    const Quad o = y - h;
    mix[0] += o[0];
    mix[1] += o[1];
    advance(1);
  }

  // The damping low-pass sits inside each comb's loop: its state is both the
  // comb's output and what goes back into the line. Odd combs take the
  // input inverted. Four samples at a time in three stages a group of four
  // apart: the combs on one group, the all-passes on the one before, the low
  // cut on the one before that, so that each stage's chain overlaps the
  // others' without waiting for them; then the samples past the last group
  // one at a time.
  template <typename Mul>
  void process(const float* x, float* mix, int n, const float* g, float damping, float cut, Mul& mul) {
    const Quad gains = {g[0], g[1], g[2], g[3]};
    const Quad damp = splat(damping);
    const Quad cutq = splat(cut);
    const Quad g4 = splat(g[4]), g5 = splat(g[5]);
    const QuadBits invertOdd = {0, int32_t(0x80000000u), 0, int32_t(0x80000000u)};
    Quad sl = loadQuad(comb);
    Quad sr = loadQuad(comb + 4);
    Quad h = {lowCut[0], lowCut[1], lowCut[0], lowCut[1]};
    // Two sides' four samples.
    struct Sides {
      Quad l, r;
    };
    // The combs of the group at sample i: their sums per side.
    const auto combs = [&](int i) {
      float* c[8];
      for (int k = 0; k < 4; ++k) c[k] = openGroup(k), c[4 + k] = openGroup(6 + k);
      Quad l0 = loadQuad(c[0]), l1 = loadQuad(c[1]), l2 = loadQuad(c[2]), l3 = loadQuad(c[3]);
      Quad r0 = loadQuad(c[4]), r1 = loadQuad(c[5]), r2 = loadQuad(c[6]), r3 = loadQuad(c[7]);
      transpose(l0, l1, l2, l3);
      transpose(r0, r1, r2, r3);
      const auto step = [&](float xj, Quad& dl, Quad& dr) {
        const Quad in = reinterpret_cast<Quad>(reinterpret_cast<QuadBits>(splat(xj)) ^ invertOdd);
        dl = sl = sl + mul(damp, (in + mul(gains, dl)) - sl);
        dr = sr = sr + mul(damp, (in + mul(gains, dr)) - sr);
      };
      step(x[i], l0, r0);
      step(x[i + 1], l1, r1);
      step(x[i + 2], l2, r2);
      step(x[i + 3], l3, r3);
      transpose(l0, l1, l2, l3);
      transpose(r0, r1, r2, r3);
      storeQuad(c[0], l0), storeQuad(c[1], l1), storeQuad(c[2], l2), storeQuad(c[3], l3);
      storeQuad(c[4], r0), storeQuad(c[5], r1), storeQuad(c[6], r2), storeQuad(c[7], r3);
      for (int k = 0; k < 4; ++k) closeGroup(k), closeGroup(6 + k);
      return Sides{((l0 + l1) + l2) + l3, ((r0 + r1) + r2) + r3};
    };
    // Lines 4, 5 (left) and 10, 11 (right).
    const auto allPasses = [&](Sides y) {
      float* ap[4] = {openGroup(4), openGroup(5), openGroup(10), openGroup(11)};
      y.l = allPass(y.l, ap[0], g4, mul);
      y.l = allPass(y.l, ap[1], g5, mul);
      y.r = allPass(y.r, ap[2], g4, mul);
      y.r = allPass(y.r, ap[3], g5, mul);
      closeGroup(4), closeGroup(5), closeGroup(10), closeGroup(11);
      return y;
    };
    const auto lowCutInto = [&](int i, Sides y) {
      // Frames i, i + 1 and i + 2, i + 3 as left, right, left, right.
      const Quad lo = __builtin_shufflevector(y.l, y.r, 0, 4, 1, 5);
      const Quad hi = __builtin_shufflevector(y.l, y.r, 2, 6, 3, 7);
      const Quad y0 = __builtin_shufflevector(lo, lo, 0, 1, 0, 1);
      const Quad y1 = __builtin_shufflevector(lo, lo, 2, 3, 2, 3);
      const Quad y2 = __builtin_shufflevector(hi, hi, 0, 1, 0, 1);
      const Quad y3 = __builtin_shufflevector(hi, hi, 2, 3, 2, 3);
      h = h + mul(cutq, y0 - h);
      const Quad o0 = y0 - h;
      h = h + mul(cutq, y1 - h);
      const Quad o1 = y1 - h;
      h = h + mul(cutq, y2 - h);
      const Quad o2 = y2 - h;
      h = h + mul(cutq, y3 - h);
      const Quad o3 = y3 - h;
      storeQuad(mix + 2 * i, loadQuad(mix + 2 * i) + __builtin_shufflevector(o0, o1, 0, 1, 4, 5));
      storeQuad(mix + 2 * i + 4, loadQuad(mix + 2 * i + 4) + __builtin_shufflevector(o2, o3, 0, 1, 4, 5));
    };
    const int groups = n / 4;
    Sides summed{}, passed{};  // the group one behind after its combs, the one two behind after its all-passes
    for (int k = 0; k < groups + 2; ++k) {
      const Sides next = k < groups ? combs(4 * k) : Sides{};
      const Sides through = k >= 1 && k <= groups ? allPasses(summed) : Sides{};
      if (k >= 2) lowCutInto(4 * (k - 2), passed);
      summed = next, passed = through;
    }
    for (int i = 4 * groups; i < n; ++i) step(x[i], mix + 2 * i, gains, damp, cutq, invertOdd, g, sl, sr, h, mul);
    storeQuad(comb, sl);
    storeQuad(comb + 4, sr);
    lowCut[0] = h[0], lowCut[1] = h[1];
  }
};
}  // namespace

void init(Reverb& r, const SampleRateConstants& rates) {
  std::memset(&r, 0, sizeof r);
  r.rateFactor = rates.sampleRateFactor;
}

void reset(Reverb& r) {
  std::memset(r.positions, 0, sizeof r.positions);
  std::memset(r.combStates, 0, sizeof r.combStates);
  std::memset(r.lowCutStates, 0, sizeof r.lowCutStates);
  std::memset(r.lines, 0, sizeof r.lines);
}

bool stateFinite(const Reverb& r) {
  return allFinite(r.combStates, 8) && allFinite(r.lowCutStates, 2) && allFinite(r.lines, kReverbLineStorage);
}

bool writtenFinite(const Reverb& r, int frames) {
  if (!allFinite(r.combStates, 8) || !allFinite(r.lowCutStates, 2)) return false;
  // Each line's slot at its position is written once a frame: the slots
  // written are the last ones before the position, wrapping; and its guard,
  // which holds copies of the first slots from some time in the block.
  for (int k = 0; k < 12; ++k) {
    const float* line = r.lines + kLineStarts.at[k];
    const int length = kReverbLineLengths[k];
    if (!writtenSlotsFinite(line, length, r.positions[k], frames) || !allFinite(line + length, kReverbLineGuard)) {
      return false;
    }
  }
  return true;
}

void set(Reverb& r, const float* params) {
  const float srf = r.rateFactor;
  const float t = 64.0f / (params[0] + 1.0f);
  const float exponent = t * t * srf;
  for (int k = 0; k < 6; ++k) r.gains[k] = power(kBaseGains[k], exponent);
  // The one-pole coefficients are bounded by their largest at 44,100 Hz: at
  // lower rates a damping near 2 would turn each comb's loop unstable.
  r.damping = std::min(params[1] / 128.0f * srf, kMaxOnePole);
  const float cut = params[2] / 128.0f;
  r.lowCut = std::min(cut * cut * cut * cut * srf, kMaxOnePole);
  r.inputGain = params[3] / 128.0f;
}

void render(Reverb& r, const float* bus, float* mix, int frames) {
  // The test after the block sees only this block's arithmetic.
  ReverbProduct mul;
  mul.start();
  const float inputGain = r.inputGain, damping = r.damping, lowCut = r.lowCut;
  float gains[6];
  std::memcpy(gains, r.gains, sizeof gains);
  Network net;
  net.load(r);
  float x[maxBlockFrames];
  const Quad inputGains = splat(inputGain);
  for (int done = 0; done < frames;) {
    const int n = std::min(frames - done, maxBlockFrames);
    int i = 0;
    for (; i + 4 <= n; i += 4) storeQuad(x + i, mul(loadQuad(bus + done + i), inputGains) + denormalOffset);
    for (; i < n; ++i) x[i] = mul(bus[done + i], inputGain) + denormalOffset;
    net.process(x, mix + 2 * done, n, gains, damping, lowCut, mul);
    done += n;
  }
  net.store(r);
  // A tail decaying through values too small for single precision is cut
  // off; the next block starts from silence.
  if (mul.underflowed()) reset(r);
}

}  // namespace orvo
