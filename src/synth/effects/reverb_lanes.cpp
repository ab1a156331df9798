// The reverb's network at one vector width (reverb_lanes.h).
#include "synth/effects/reverb_lanes.h"

#include <algorithm>
#include <cstring>

#include "synth/effects/reverb.h"
#include "synth/units/quad.h"

namespace orvo {
namespace ORVO_SIMD_TARGET {

namespace {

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

#if ORVO_SIMD_FLOATS >= 8
// Both sides' four lanes as one value: left in lanes 0..3, right in 4..7.
typedef float Oct __attribute__((vector_size(32)));
typedef int32_t OctBits __attribute__((vector_size(32)));

inline Oct join(Quad left, Quad right) { return __builtin_shufflevector(left, right, 0, 1, 2, 3, 4, 5, 6, 7); }
inline Quad leftOf(Oct v) { return __builtin_shufflevector(v, v, 0, 1, 2, 3); }
inline Quad rightOf(Oct v) { return __builtin_shufflevector(v, v, 4, 5, 6, 7); }

// transpose on both halves at once.
inline void transpose(Oct& a, Oct& b, Oct& c, Oct& d) {
  const Oct ab0 = __builtin_shufflevector(a, b, 0, 8, 1, 9, 4, 12, 5, 13);
  const Oct ab1 = __builtin_shufflevector(a, b, 2, 10, 3, 11, 6, 14, 7, 15);
  const Oct cd0 = __builtin_shufflevector(c, d, 0, 8, 1, 9, 4, 12, 5, 13);
  const Oct cd1 = __builtin_shufflevector(c, d, 2, 10, 3, 11, 6, 14, 7, 15);
  a = __builtin_shufflevector(ab0, cd0, 0, 1, 8, 9, 4, 5, 12, 13);
  b = __builtin_shufflevector(ab0, cd0, 2, 3, 10, 11, 6, 7, 14, 15);
  c = __builtin_shufflevector(ab1, cd1, 0, 1, 8, 9, 4, 5, 12, 13);
  d = __builtin_shufflevector(ab1, cd1, 2, 3, 10, 11, 6, 7, 14, 15);
}
#endif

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
      line[k] = r.lines + kReverbLineStarts.at[k];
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
    // The combs of the group at sample i, on the lines' four slots at c[0..7]
    // (left 1..4, right 1..4): their sums per side.
#if ORVO_SIMD_FLOATS >= 8
    const Oct gains8 = join(gains, gains), damp8 = join(damp, damp);
    const OctBits invertOdd8 = {0, int32_t(0x80000000u), 0, int32_t(0x80000000u),
                                0, int32_t(0x80000000u), 0, int32_t(0x80000000u)};
    Oct s8 = join(sl, sr);
    const auto combs = [&](int i, float* const* c) {
      Oct v0 = join(loadQuad(c[0]), loadQuad(c[4])), v1 = join(loadQuad(c[1]), loadQuad(c[5]));
      Oct v2 = join(loadQuad(c[2]), loadQuad(c[6])), v3 = join(loadQuad(c[3]), loadQuad(c[7]));
      transpose(v0, v1, v2, v3);
      const auto step = [&](float xj, Oct& d) {
        const Oct in = reinterpret_cast<Oct>(reinterpret_cast<OctBits>(Oct{xj, xj, xj, xj, xj, xj, xj, xj}) ^ invertOdd8);
        d = s8 = s8 + mul(damp8, (in + mul(gains8, d)) - s8);
      };
      step(x[i], v0);
      step(x[i + 1], v1);
      step(x[i + 2], v2);
      step(x[i + 3], v3);
      transpose(v0, v1, v2, v3);
      storeQuad(c[0], leftOf(v0)), storeQuad(c[1], leftOf(v1)), storeQuad(c[2], leftOf(v2)), storeQuad(c[3], leftOf(v3));
      storeQuad(c[4], rightOf(v0)), storeQuad(c[5], rightOf(v1)), storeQuad(c[6], rightOf(v2));
      storeQuad(c[7], rightOf(v3));
      const Oct sum = ((v0 + v1) + v2) + v3;
      return Sides{leftOf(sum), rightOf(sum)};
    };
#else
    const auto combs = [&](int i, float* const* c) {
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
      return Sides{((l0 + l1) + l2) + l3, ((r0 + r1) + r2) + r3};
    };
#endif
    // Lines 4, 5 (left) and 10, 11 (right), their four slots at ap[0..3].
#if ORVO_SIMD_FLOATS >= 8
    const Oct g48 = join(g4, g4), g58 = join(g5, g5);
    const auto allPasses = [&](Sides y, float* const* ap) {
      const auto pass = [&](Oct v, float* left, float* right, Oct gain) {
        const Oct d = join(loadQuad(left), loadQuad(right));
        const Oct w = v + mul(gain, d);
        storeQuad(left, leftOf(w)), storeQuad(right, rightOf(w));
        return d - mul(gain, w);
      };
      Oct v = join(y.l, y.r);
      v = pass(v, ap[0], ap[2], g48);
      v = pass(v, ap[1], ap[3], g58);
      return Sides{leftOf(v), rightOf(v)};
    };
#else
    const auto allPasses = [&](Sides y, float* const* ap) {
      y.l = allPass(y.l, ap[0], g4, mul);
      y.l = allPass(y.l, ap[1], g5, mul);
      y.r = allPass(y.r, ap[2], g4, mul);
      y.r = allPass(y.r, ap[3], g5, mul);
      return y;
    };
#endif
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
    constexpr int kCombLines[8] = {0, 1, 2, 3, 6, 7, 8, 9};
    constexpr int kAllPassLines[4] = {4, 5, 10, 11};
    const int groups = n / 4;
    Sides summed{}, passed{};  // the group one behind after its combs, the one two behind after its all-passes
    for (int k = 0; k < groups + 2;) {
      // Where every stage is busy and no line's end falls inside the next
      // groups, those groups run on plain pointers into the lines.
      int run = k >= 2 ? groups - k : 0;
      for (int j = 0; j < 12 && run > 0; ++j) run = std::min(run, (kReverbLineLengths[j] - pos[j]) / 4);
      if (run > 0) {
        float* c[8];
        float* ap[4];
        for (int j = 0; j < 8; ++j) c[j] = line[kCombLines[j]] + pos[kCombLines[j]];
        for (int j = 0; j < 4; ++j) ap[j] = line[kAllPassLines[j]] + pos[kAllPassLines[j]];
        for (int end = k + run; k < end; ++k) {
          const Sides next = combs(4 * k, c);
          const Sides through = allPasses(summed, ap);
          lowCutInto(4 * (k - 2), passed);
          summed = next, passed = through;
          for (float*& p : c) p += 4;
          for (float*& p : ap) p += 4;
        }
        for (int j = 0; j < 12; ++j) {
          pos[j] += 4 * run;
          if (pos[j] == kReverbLineLengths[j]) pos[j] = 0;
        }
        continue;
      }
      Sides next{}, through{};
      if (k < groups) {
        float* c[8];
        for (int j = 0; j < 8; ++j) c[j] = openGroup(kCombLines[j]);
        next = combs(4 * k, c);
        for (int j : kCombLines) closeGroup(j);
      }
      if (k >= 1 && k <= groups) {
        float* ap[4];
        for (int j = 0; j < 4; ++j) ap[j] = openGroup(kAllPassLines[j]);
        through = allPasses(summed, ap);
        for (int j : kAllPassLines) closeGroup(j);
      }
      if (k >= 2) lowCutInto(4 * (k - 2), passed);
      summed = next, passed = through;
      ++k;
    }
#if ORVO_SIMD_FLOATS >= 8
    sl = leftOf(s8), sr = rightOf(s8);
#endif
    for (int i = 4 * groups; i < n; ++i) step(x[i], mix + 2 * i, gains, damp, cutq, invertOdd, g, sl, sr, h, mul);
    storeQuad(comb, sl);
    storeQuad(comb + 4, sr);
    lowCut[0] = h[0], lowCut[1] = h[1];
  }
};
}  // namespace

void renderNetwork(Reverb& r, const float* x, float* mix, int n, ReverbProduct& mul) {
  Network net;
  net.load(r);
  net.process(x, mix, n, r.gains, r.damping, r.lowCut, mul);
  net.store(r);
}

}  // namespace ORVO_SIMD_TARGET
}  // namespace orvo
