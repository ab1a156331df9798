#include "synth/effects/reverb.h"

#include <algorithm>
#include <cfenv>
#include <cstring>

#include "synth/effects/reverb_products.h"
#include "synth/units/numeric.h"

namespace orvo {

namespace {

constexpr float kMaxOnePole = 1.0f;
constexpr float kBaseGains[6] = {0.96638459f, 0.95818639f, 0.95378393f, 0.95093316f, 0.99426007f, 0.99804473f};

// Start of each line inside the shared storage.
constexpr auto kLineStarts = [] {
  struct Starts {
    int at[12];
  } s{};
  int total = 0;
  for (int i = 0; i < 12; ++i) {
    s.at[i] = total;
    total += kReverbLineLengths[i];
  }
  return s;
}();

// Both sides over a stretch in which none of the twelve lines wraps. The
// stages only feed forward (combs -> all-passes -> low cut), so each runs over
// the whole stretch before the next, left and right side by side; every
// sample sees exactly the arithmetic of a sample-by-sample pass.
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

  // Samples until the first line wraps.
  int run() const {
    int n = kReverbLineLengths[0] - pos[0];
    for (int k = 1; k < 12; ++k) n = std::min(n, kReverbLineLengths[k] - pos[k]);
    return n;
  }

  // The damping low-pass sits inside each comb's loop: its state is both the
  // comb's output and what goes back into the line. Odd combs take the
  // input inverted.
  template <typename Mul>
  void process(const float* x, float* mix, int n, const float* g, float damping, float cut, Mul& mul) {
    float yl[maxBlockFrames], yr[maxBlockFrames];
    float* c[8];
    for (int k = 0; k < 4; ++k) {
      c[k] = line[k] + pos[k];
      c[4 + k] = line[6 + k] + pos[6 + k];
    }
    float s[8];
    std::memcpy(s, comb, sizeof s);
    for (int i = 0; i < n; ++i) {
      const float a = x[i], b = -x[i];
      s[0] = s[0] + mul(damping, (a + mul(g[0], c[0][i])) - s[0]);
      s[1] = s[1] + mul(damping, (b + mul(g[1], c[1][i])) - s[1]);
      s[2] = s[2] + mul(damping, (a + mul(g[2], c[2][i])) - s[2]);
      s[3] = s[3] + mul(damping, (b + mul(g[3], c[3][i])) - s[3]);
      s[4] = s[4] + mul(damping, (a + mul(g[0], c[4][i])) - s[4]);
      s[5] = s[5] + mul(damping, (b + mul(g[1], c[5][i])) - s[5]);
      s[6] = s[6] + mul(damping, (a + mul(g[2], c[6][i])) - s[6]);
      s[7] = s[7] + mul(damping, (b + mul(g[3], c[7][i])) - s[7]);
      for (int k = 0; k < 8; ++k) c[k][i] = s[k];
      yl[i] = s[0] + s[1] + s[2] + s[3];
      yr[i] = s[4] + s[5] + s[6] + s[7];
    }
    std::memcpy(comb, s, sizeof s);
    for (int k = 4; k < 6; ++k) {
      float* l = line[k] + pos[k];
      float* r = line[6 + k] + pos[6 + k];
      const float gk = g[k];
      for (int i = 0; i < n; ++i) {
        const float dl = l[i], dr = r[i];
        const float vl = yl[i] + mul(gk, dl), vr = yr[i] + mul(gk, dr);
        l[i] = vl;
        r[i] = vr;
        yl[i] = dl - mul(gk, vl);
        yr[i] = dr - mul(gk, vr);
      }
    }
    float hl = lowCut[0], hr = lowCut[1];
    for (int i = 0; i < n; ++i) {
      hl = hl + mul(cut, yl[i] - hl);
      hr = hr + mul(cut, yr[i] - hr);
      mix[2 * i] += yl[i] - hl;
      mix[2 * i + 1] += yr[i] - hr;
    }
    lowCut[0] = hl, lowCut[1] = hr;
    for (int k = 0; k < 12; ++k) {
      pos[k] += n;
      if (pos[k] == kReverbLineLengths[k]) pos[k] = 0;
    }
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
  return allFinite(r.combStates, 8) && allFinite(r.lowCutStates, 2) && allFinite(r.lines, kReverbLineTotal);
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
  // The flags are cleared here so that the test after the block sees only
  // this block's arithmetic.
  std::feclearexcept(FE_ALL_EXCEPT);
  ReverbProduct mul;
  const float inputGain = r.inputGain, damping = r.damping, lowCut = r.lowCut;
  float gains[6];
  std::memcpy(gains, r.gains, sizeof gains);
  Network net;
  net.load(r);
  float x[maxBlockFrames];
  for (int done = 0; done < frames;) {
    const int n = std::min(frames - done, maxBlockFrames);
    for (int i = 0; i < n; ++i) x[i] = mul(bus[done + i], inputGain) + denormalOffset;
    for (int at = 0; at < n;) {
      const int m = std::min(n - at, net.run());
      net.process(x + at, mix + 2 * (done + at), m, gains, damping, lowCut, mul);
      at += m;
    }
    done += n;
  }
  net.store(r);
  // A tail decaying through values too small for single precision is cut
  // off; the next block starts from silence.
  if (mul.underflowed()) reset(r);
}

}  // namespace orvo
