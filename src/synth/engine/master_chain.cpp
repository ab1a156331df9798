#include "synth/engine/master_chain.h"

#include "synth/units/quad.h"
#include "synth/units/stereo_pair.h"

namespace orvo {

#ifdef ORVO_SEPARATE_CHAINS

void renderMasterChain(DcBlocker& dc, MasterCut& cut, Compressor& compressor, float* stereo, int frames) {
  renderStereo(dc, stereo, stereo, frames);
  render(cut, stereo, frames);
  render(compressor, stereo, frames);
}

#else

namespace {

// Two frames' pairs as one value.
inline Quad framesOf(StereoPair a, StereoPair b) { return __builtin_shufflevector(a, b, 0, 1, 2, 3); }
inline StereoPair firstFrame(Quad q) { return __builtin_shufflevector(q, q, 0, 1); }
inline StereoPair secondFrame(Quad q) { return __builtin_shufflevector(q, q, 2, 3); }

// The DC blocker's recursion is a long chain of dependent operations; the
// cuts' and the compressor's recursions fill the time it leaves. Four frames
// at a time, in three stages a group of four apart: the blocker and the cuts
// on one group; the compressor's detector and gain law on the one before;
// its smoothed gain and look-ahead line on the one before that. So each
// stage's chain overlaps the others' without waiting for them. The
// recursions run frame by frame; what a frame needs apart from them (the
// detector's input, the RMS window, the gain law, the look-ahead line) runs
// for four at once, where neither the line nor the window wraps inside them,
// and frame by frame elsewhere. Each sample has the arithmetic of the units'
// renders in turn.
template <int32_t Mode, bool HighCut>
void chain(DcBlocker& dc, MasterCut& cut, Compressor& compressor, float* stereo, int frames) {
  using Pass = CompressorPass<Mode>;
  DcBlockerPass blocker(dc);
  MasterCutPass cutPass(cut);
  Pass comp(compressor);
  const auto front = [&](int i) {
    const StereoPair x = blocker.step(loadPair(stereo + 2 * i));
    return HighCut ? cutPass.step(x) : cutPass.lowCutOnly(x);
  };
  const float inv = comp.inv;
  const Quad invs = Quad{} + inv, outGain = Quad{} + comp.outGain[0], ratio = Quad{} + comp.ratio[0];
  // A group's four frames after the cuts, two frames a value.
  struct Frames {
    Quad a, b;
  };
  const auto cuts = [&](int i) {
    StereoPair x[4];
    for (int j = 0; j < 4; ++j) x[j] = front(i + j);
    return Frames{framesOf(x[0], x[1]), framesOf(x[2], x[3])};
  };
  // The detector and the gain law: the target gains of the four frames.
  const auto detector = [&](const Frames& f) {
    StereoPair in[4], leaving[4] = {};
    if constexpr (Pass::kStereo) {
      Quad da, db;
      if constexpr (Pass::kRms) {
        const Quad va = f.a + denormalOffset, vb = f.b + denormalOffset;
        da = va * va, db = vb * vb;
      } else {
        da = absQuad(f.a), db = absQuad(f.b);
      }
      in[0] = firstFrame(da), in[1] = secondFrame(da), in[2] = firstFrame(db), in[3] = secondFrame(db);
    } else {
      const Quad l = __builtin_shufflevector(f.a, f.b, 0, 2, 4, 6), r = __builtin_shufflevector(f.a, f.b, 1, 3, 5, 7);
      Quad d;
      if constexpr (Pass::kRms) {
        const Quad m = (l + r) * 0.5f + denormalOffset;
        d = m * m;
      } else {
        d = absQuad((l + r) * 0.5f);
      }
      for (int j = 0; j < 4; ++j) in[j] = pairOf(d[j]);
    }
    if constexpr (Pass::kRms) {
      // The squares into the window, the ones they replace out of it.
      constexpr int kWidth = Pass::kStereo ? 2 : 1;
      if (comp.rmsPos + 3 <= Pass::kRmsMask) {
        float* w = comp.window + kWidth * comp.rmsPos;
        if constexpr (Pass::kStereo) {
          const Quad la = loadQuad(w), lb = loadQuad(w + 4);
          storeQuad(w, framesOf(in[0], in[1])), storeQuad(w + 4, framesOf(in[2], in[3]));
          leaving[0] = firstFrame(la), leaving[1] = secondFrame(la);
          leaving[2] = firstFrame(lb), leaving[3] = secondFrame(lb);
        } else {
          const Quad gone = loadQuad(w);
          storeQuad(w, Quad{in[0][0], in[1][0], in[2][0], in[3][0]});
          for (int j = 0; j < 4; ++j) leaving[j] = pairOf(gone[j]);
        }
        comp.rmsPos += 4;
      } else {
        for (int j = 0; j < 4; ++j) {
          float* w = comp.window + kWidth * comp.rmsPos;
          if constexpr (Pass::kStereo) {
            leaving[j] = loadPair(w);
            storePair(w, in[j]);
          } else {
            leaving[j] = pairOf(w[0]);
            w[0] = in[j][0];
          }
          comp.rmsPos = (comp.rmsPos + 1) & Pass::kRmsMask;
        }
      }
      comp.rmsPos &= Pass::kRmsMask;
    }
    StereoPair level[4];
    for (int j = 0; j < 4; ++j) {
      level[j] = Pass::detect(comp.peak, comp.sum, comp.monoPeak, comp.monoSum, in[j], leaving[j], inv);
    }
    return Frames{Pass::target(framesOf(level[0], level[1]), ratio), Pass::target(framesOf(level[2], level[3]), ratio)};
  };
  // The smoothed gains, the look-ahead line and the output of group i.
  const auto gains = [&](int i, const Frames& f, const Frames& t) {
    const StereoPair targets[4] = {firstFrame(t.a), secondFrame(t.a), firstFrame(t.b), secondFrame(t.b)};
    StereoPair g[4];
    for (int j = 0; j < 4; ++j) g[j] = comp.g = Pass::smooth(comp.g, targets[j], comp.attack, comp.release, comp.attackFirst);
    Quad da, db;
    if (comp.linePos + 3 <= comp.lookahead) {
      float* line = comp.line + 2 * comp.linePos;
      da = loadQuad(line), db = loadQuad(line + 4);
      storeQuad(line, f.a * invs), storeQuad(line + 4, f.b * invs);
      comp.linePos += 4;
      if (comp.linePos > comp.lookahead) comp.linePos = 0;
    } else {
      // A slot at a time, as the frame step: a position past the end serves
      // one frame and goes back to 0.
      const StereoPair x[4] = {firstFrame(f.a), secondFrame(f.a), firstFrame(f.b), secondFrame(f.b)};
      StereoPair d[4];
      for (int j = 0; j < 4; ++j) {
        float* line = comp.line + 2 * comp.linePos;
        d[j] = loadPair(line);
        storePair(line, x[j] * inv);
        comp.linePos = comp.linePos + 1;
        if (comp.linePos > comp.lookahead) comp.linePos = 0;
      }
      da = framesOf(d[0], d[1]), db = framesOf(d[2], d[3]);
    }
    storeQuad(stereo + 2 * i, (da * outGain) * framesOf(g[0], g[1]));
    storeQuad(stereo + 2 * i + 4, (db * outGain) * framesOf(g[2], g[3]));
  };
  const int groups = frames / 4;
  Frames f1{}, f2{}, t2{};  // the groups one and two behind: frames after the cuts, targets
  for (int k = 0; k < groups + 2; ++k) {
    const Frames f0 = k < groups ? cuts(4 * k) : Frames{};
    const Frames t1 = k >= 1 && k <= groups ? detector(f1) : Frames{};
    if (k >= 2) gains(4 * (k - 2), f2, t2);
    f2 = f1, f1 = f0, t2 = t1;
  }
  for (int i = 4 * groups; i < frames; ++i) storePair(stereo + 2 * i, comp.step(front(i)));
  blocker.store(dc);
  cutPass.store(cut);
  comp.store(compressor);
}

// The compressor off: the blocker and the cuts.
template <bool HighCut>
void blockerAndCuts(DcBlocker& dc, MasterCut& cut, Compressor&, float* stereo, int frames) {
  DcBlockerPass blocker(dc);
  MasterCutPass cutPass(cut);
  for (int i = 0; i < frames; ++i) {
    const StereoPair x = blocker.step(loadPair(stereo + 2 * i));
    storePair(stereo + 2 * i, HighCut ? cutPass.step(x) : cutPass.lowCutOnly(x));
  }
  blocker.store(dc);
  cutPass.store(cut);
}

using ChainFn = void (*)(DcBlocker&, MasterCut&, Compressor&, float*, int);

// Without and with the high cut; compressor off, or its mode AND 3.
constexpr ChainFn kChains[2][5] = {
    {blockerAndCuts<false>, chain<0, false>, chain<1, false>, chain<2, false>, chain<3, false>},
    {blockerAndCuts<true>, chain<0, true>, chain<1, true>, chain<2, true>, chain<3, true>}};

}  // namespace

void renderMasterChain(DcBlocker& dc, MasterCut& cut, Compressor& compressor, float* stereo, int frames) {
  const int comp = (compressor.mode & kCompressorModeOff) != 0 ? 0 : 1 + (compressor.mode & 3);
  kChains[highCutOn(cut)][comp](dc, cut, compressor, stereo, frames);
}

#endif

}  // namespace orvo
