// The lane renderer: the voice path of every voice of a block,
//   x = osc1 + osc2 + osc3;  x = filters(x);  x = distortion(x)
//   s = dc(x) * gain;  L = s * panLeft + 2^-18;  R = s * panRight + 2^-18
// run stage by stage over all the voices at once. The oscillators run slot
// by slot, each voice's own, except noise, whose voices of a slot run side by
// side; in each filter stage the filters of one family (state-variable or
// ladder, whatever their mode, slot or channel) run side by side in lanes,
// kLanes to a vector and up to kMaxPack vectors whose dependent chains
// overlap, and a ladder batch beside a state-variable batch in one loop;
// each lane computes with the same operations in the same order as
// the voice alone. Between the stages a
// voice's mono signal waits in its own output buffer: the upper half holds
// x, the lower half a parallel filter 2's output, and the output stage
// writes the stereo frames over both.
//
// Built once per width (simd_target.h), into the width's namespace.
#include <algorithm>
#include <utility>

#include "synth/engine/voice.h"
#include "synth/engine/voice_kernels.h"
#include "synth/units/constants.h"
#include "synth/units/lanes.h"
#include "synth/units/numeric.h"
#include "synth/units/numeric_lanes.h"

namespace orvo {
namespace ORVO_SIMD_TARGET {

namespace {

// Builds that keep to one vector a batch (ORVO_NARROW_LANES: the Windows
// player, held to its size) give the same samples.
#ifdef ORVO_NARROW_LANES
constexpr int kMaxPack = 1;
#else
// As many chains as hide the ladder's latency within the registers: eight
// vectors of four lanes, four of eight or sixteen (measured in orvo_bench's
// FilterLanes).
constexpr int kMaxPack = kLanes == 4 ? 8 : 4;
#endif
constexpr int kMaxBatch = kMaxPack * kLanes;

// The batch functions take every step and pack operation inline (the
// compiler would call the larger packs' steps out of line, through memory).
#define ORVO_FLATTEN __attribute__((flatten))

// Frames moved between the voices' buffers and the lanes at a time.
constexpr int kChunk = 16;

// The chunks of a block, each moved into the lanes (load), stepped there
// sample by sample (step) and moved out (store), f(first frame, frames,
// slot), with the moves a chunk apart from the steps: chunk c's samples
// step in slot c % 3 after chunk c + 1 was moved in and chunk c - 1 out, so
// that the moves, which the chains being stepped do not wait for, overlap
// them. Without Apart, each chunk is moved in, stepped and moved out in
// turn, in slot 0.
constexpr int kChunkSlots = 3;

template <bool Apart = true, class Load, class Step, class Store>
inline void pipelineChunks(int frames, Load load, Step step, Store store) {
  const int chunks = (frames + kChunk - 1) / kChunk;
  if (chunks == 0) return;
  const auto run = [&](auto& f, int c) { f(c * kChunk, std::min(kChunk, frames - c * kChunk), c % kChunkSlots); };
  if constexpr (!Apart) {
    for (int c = 0; c < chunks; ++c) {
      const auto once = [&](auto& f) { f(c * kChunk, std::min(kChunk, frames - c * kChunk), 0); };
      once(load);
      once(step);
      once(store);
    }
    return;
  }
  run(load, 0);
  for (int c = 0; c < chunks; ++c) {
    if (c + 1 < chunks) run(load, c + 1);
    if (c > 0) run(store, c - 1);
    run(step, c);
  }
  run(store, chunks - 1);
}

// P vectors side by side: P * kLanes lanes, P dependent chains.
template <int P>
struct Pack {
  Lanes v[P];
};

template <int P, class F>
inline Pack<P> each(F f) {
  Pack<P> r;
  [&]<int... J>(std::integer_sequence<int, J...>) { ((r.v[J] = f(J)), ...); }(std::make_integer_sequence<int, P>{});
  return r;
}

template <int P>
inline Pack<P> operator+(Pack<P> a, Pack<P> b) {
  return each<P>([&](int j) { return a.v[j] + b.v[j]; });
}
template <int P>
inline Pack<P> operator-(Pack<P> a, Pack<P> b) {
  return each<P>([&](int j) { return a.v[j] - b.v[j]; });
}
template <int P>
inline Pack<P> operator*(Pack<P> a, Pack<P> b) {
  return each<P>([&](int j) { return a.v[j] * b.v[j]; });
}
template <int P>
inline Pack<P> operator+(Pack<P> a, float b) {
  return each<P>([&](int j) { return a.v[j] + b; });
}
template <int P>
inline Pack<P> operator-(Pack<P> a, float b) {
  return each<P>([&](int j) { return a.v[j] - b; });
}
template <int P>
inline Pack<P> operator*(Pack<P> a, float b) {
  return each<P>([&](int j) { return a.v[j] * b; });
}

// Per lane: a where the lane's mask (all ones or zero, as float bits) is set,
// else b.
template <int P>
inline Pack<P> select(Pack<P> mask, Pack<P> a, Pack<P> b) {
  return each<P>([&](int j) { return selectLanes(reinterpret_cast<MaskLanes>(mask.v[j]), a.v[j], b.v[j]); });
}

template <int P>
inline Pack<P> laneMask(const int* modes, int mode) {
  return gather<P>([&](int k) { return bitsToFloat(modes[k] == mode ? 0xFFFFFFFFu : 0u); });
}

template <int P>
inline Pack<P> loadPack(const float* p) {
  return each<P>([&](int j) { return loadLanes(p + j * kLanes); });
}

template <int P>
inline void storePack(float* p, Pack<P> v) {
  [&]<int... J>(std::integer_sequence<int, J...>) {
    (storeLanes(p + J * kLanes, v.v[J]), ...);
  }(std::make_integer_sequence<int, P>{});
}

// Packs are built and read lane by lane through memory, so that the packs
// themselves are never indexed at run time and stay in registers.
template <int P, class F>
inline Pack<P> gather(F f) {
  alignas(64) float lanes[P * kLanes];
  for (int k = 0; k < P * kLanes; ++k) lanes[k] = f(k);
  return loadPack<P>(lanes);
}

// Each of the first count lanes to f(k, value).
template <int P, class F>
inline void scatter(Pack<P> v, int count, F f) {
  alignas(64) float lanes[P * kLanes];
  storePack<P>(lanes, v);
  for (int k = 0; k < count; ++k) f(k, lanes[k]);
}

// Interleaving two vectors: the first halves' lanes alternating, or the
// second halves'.
template <int... J>
inline Lanes zipLow(Lanes a, Lanes b, std::integer_sequence<int, J...>) {
  return __builtin_shufflevector(a, b, ((J % 2 == 0) ? J / 2 : kLanes + J / 2)...);
}
template <int... J>
inline Lanes zipHigh(Lanes a, Lanes b, std::integer_sequence<int, J...>) {
  return __builtin_shufflevector(a, b, ((J % 2 == 0) ? kLanes / 2 + J / 2 : kLanes + kLanes / 2 + J / 2)...);
}
inline Lanes zipLow(Lanes a, Lanes b) { return zipLow(a, b, std::make_integer_sequence<int, kLanes>{}); }
inline Lanes zipHigh(Lanes a, Lanes b) { return zipHigh(a, b, std::make_integer_sequence<int, kLanes>{}); }

// A square of kLanes vectors transposed in place: log2(kLanes) rounds of
// interleaving row i with row i + kLanes / 2.
inline void transpose(Lanes* r) {
  for (int round = 1; round < kLanes; round *= 2) {
    Lanes t[kLanes];
    for (int i = 0; i < kLanes / 2; ++i) {
      t[2 * i] = zipLow(r[i], r[i + kLanes / 2]);
      t[2 * i + 1] = zipHigh(r[i], r[i + kLanes / 2]);
    }
    for (int i = 0; i < kLanes; ++i) r[i] = t[i];
  }
}

// n frames from i0 of lane k's buffer into column k of rows of G lanes:
// squares of kLanes lanes by kLanes frames transposed, the frames past the
// last whole square one by one.
template <int G>
inline void toLanes(const float* const* in, int i0, int n, float* rows) {
  int i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    for (int k0 = 0; k0 < G; k0 += kLanes) {
      Lanes r[kLanes];
      for (int l = 0; l < kLanes; ++l) r[l] = loadLanes(in[k0 + l] + i0 + i);
      transpose(r);
      for (int m = 0; m < kLanes; ++m) storeLanes(rows + (i + m) * G + k0, r[m]);
    }
  }
  for (int k = 0; k < G; ++k) {
    const float* s = in[k] + i0;
    for (int j = i; j < n; ++j) rows[j * G + k] = s[j];
  }
}

// The reverse, for the first count lanes.
template <int G>
inline void fromLanes(const float* rows, int count, float* const* out, int i0, int n) {
  int i = 0;
  for (; i + kLanes <= n; i += kLanes) {
    for (int k0 = 0; k0 < count; k0 += kLanes) {
      Lanes r[kLanes];
      for (int m = 0; m < kLanes; ++m) r[m] = loadLanes(rows + (i + m) * G + k0);
      transpose(r);
      const int lanes = std::min(kLanes, count - k0);
      for (int l = 0; l < lanes; ++l) storeLanes(out[k0 + l] + i0 + i, r[l]);
    }
  }
  for (int k = 0; k < count; ++k) {
    float* d = out[k] + i0;
    for (int j = i; j < n; ++j) d[j] = rows[j * G + k];
  }
}

// One filter over a buffer; in and out may be the same. A job may name a
// second filter, state-variable (a serial voice's filter 2), that takes
// each sample of the first's output as it comes, in the same loop: out is
// then the second's output.
struct FilterJob {
  Filter* filter;
  const float* in;
  float* out;
  Filter* then = nullptr;
};

enum Family { kFamilyOff, kFamilyStateVariable, kFamilyLadder };

constexpr int kFirstLadderMode = static_cast<int>(FilterMode::LadderLowPass);

int modeOf(const Filter& f) { return f.mode & (kFilterModeCount - 1); }

// The lanes of a batch: count jobs, those past count repeating the first
// (their results are dropped).
template <int G>
struct BatchLanes {
  Filter* f[G];
  const float* in[G];
  float* out[G];
  int mode[G];
  Filter* then[G];

  BatchLanes(const FilterJob* jobs, int count) {
    for (int k = 0; k < G; ++k) {
      const FilterJob& j = jobs[k < count ? k : 0];
      f[k] = j.filter;
      in[k] = j.in;
      out[k] = j.out;
      mode[k] = modeOf(*j.filter);
      then[k] = j.then;
    }
  }
};

bool anyChained(const FilterJob* jobs, int count) {
  for (int k = 0; k < count; ++k) {
    if (jobs[k].then != nullptr) return true;
  }
  return false;
}

// The coefficients and states of P * kLanes state-variable filters, a lane
// each. A lane without a filter (null) has zero coefficients and states;
// its output is dropped.
template <int P, int Mode>
struct StateVariablePack {
  using V = Pack<P>;
  V fr, d, low, band;
  V isLow{}, isBand{}, isHigh{}, isNotch{};

  explicit StateVariablePack(Filter* const* f) {
    const auto field = [&](float Filter::*m) { return gather<P>([&](int k) { return f[k] ? f[k]->*m : 0.0f; }); };
    fr = field(&Filter::frequency);
    d = field(&Filter::damping);
    low = field(&Filter::low);
    band = field(&Filter::band);
    if constexpr (Mode == 0) {
      int modes[P * kLanes];
      for (int k = 0; k < P * kLanes; ++k) modes[k] = f[k] ? modeOf(*f[k]) : 0;
      isLow = laneMask<P>(modes, static_cast<int>(FilterMode::LowPass));
      isBand = laneMask<P>(modes, static_cast<int>(FilterMode::BandPass));
      isHigh = laneMask<P>(modes, static_cast<int>(FilterMode::HighPass));
      isNotch = laneMask<P>(modes, static_cast<int>(FilterMode::Notch));
    }
  }

  inline V step(V x) {
    if constexpr (Mode == 0) {
      const V high = stateVariableRun(x, fr, d, low, band);
      return select(isLow, low,
                    select(isBand, band, select(isHigh, high, select(isNotch, high + low, high + band + low))));
    } else {
      return stateVariableStep<static_cast<FilterMode>(Mode)>(x, fr, d, low, band);
    }
  }

  void store(Filter* const* f, int count) {
    scatter(low, count, [&](int k, float x) {
      if (f[k]) f[k]->low = x;
    });
    scatter(band, count, [&](int k, float x) {
      if (f[k]) f[k]->band = x;
    });
  }
};

// The jobs' second filters (their modes mixed), run on each lane's output;
// a lane with one gives the second filter's output.
template <int P, bool Chained>
struct SecondFilters {
  StateVariablePack<P, 0> pack;
  Pack<P> has;

  explicit SecondFilters(Filter* const* then) : pack(then) {
    has = gather<P>([&](int k) { return bitsToFloat(then[k] ? 0xFFFFFFFFu : 0u); });
  }
  inline Pack<P> step(Pack<P> y) { return select(has, pack.step(y), y); }
  void store(Filter* const* then, int count) { pack.store(then, count); }
};

template <int P>
struct SecondFilters<P, false> {
  explicit SecondFilters(Filter* const*) {}
  inline Pack<P> step(Pack<P> y) { return y; }
  void store(Filter* const*, int) {}
};

// A batch's filters as packs: the coefficients and states of every lane,
// one sample's step, and the states stored back.
//
// Mode: the batch's one state-variable mode, or 0 when the lanes' modes
// differ. Chained: the jobs' second filters run too (SecondFilters).
template <int P, int Mode, bool Chained = false>
struct StateVariableLanes {
  using V = Pack<P>;
  static constexpr int P_ = P;
  static constexpr int G = P * kLanes;
  // Whether the moves run a chunk apart from the steps (pipelineChunks).
  // AVX2's packs of four, whose four short chains keep the units busy
  // already, run faster with each chunk's moves and steps in turn (measured
  // in orvo_bench's FilterLanes, 64 filters).
  static constexpr bool kMovesApart = !(kLanes == 8 && P >= 4);
  BatchLanes<G> b;
  StateVariablePack<P, Mode> first;
  SecondFilters<P, Chained> second;

  StateVariableLanes(const FilterJob* jobs, int count) : b(jobs, count), first(b.f), second(b.then) {}

  inline V step(V x) { return second.step(first.step(x)); }

  void store(int count) {
    first.store(b.f, count);
    second.store(b.then, count);
  }
};

// Mode: the batch's one ladder mode, or 0 when the lanes' modes differ.
template <int P, int Mode, bool Chained = false>
struct LadderLanes {
  using V = Pack<P>;
  static constexpr int P_ = P;
  static constexpr int G = P * kLanes;
  static constexpr bool kMovesApart = true;  // the long chain hides the moves
  BatchLanes<G> b;
  V pole, gain, feedback, prev, s1, s2, s3, s4;
  V isHigh{};
  SecondFilters<P, Chained> second;

  LadderLanes(const FilterJob* jobs, int count) : b(jobs, count), second(b.then) {
    pole = gather<P>([&](int k) { return b.f[k]->ladderPole; });
    gain = gather<P>([&](int k) { return b.f[k]->ladderGain; });
    feedback = gather<P>([&](int k) { return b.f[k]->ladderFeedback; });
    prev = gather<P>([&](int k) { return b.f[k]->ladderInput; });
    s1 = gather<P>([&](int k) { return b.f[k]->stage1; });
    s2 = gather<P>([&](int k) { return b.f[k]->stage2; });
    s3 = gather<P>([&](int k) { return b.f[k]->stage3; });
    s4 = gather<P>([&](int k) { return b.f[k]->stage4; });
    if constexpr (Mode == 0) isHigh = laneMask<P>(b.mode, static_cast<int>(FilterMode::LadderHighPass));
  }

  inline V step(V x) { return second.step(first(x)); }

  inline V first(V x) {
    if constexpr (Mode == 0) {
      const V low = ladderStep<false>(x, pole, gain, feedback, prev, s1, s2, s3, s4);
      return select(isHigh, x - low, low);
    } else {
      return ladderStep<Mode == static_cast<int>(FilterMode::LadderHighPass)>(x, pole, gain, feedback, prev, s1, s2,
                                                                               s3, s4);
    }
  }

  void store(int count) {
    scatter(prev, count, [&](int k, float x) { b.f[k]->ladderInput = x; });
    scatter(s1, count, [&](int k, float x) { b.f[k]->stage1 = x; });
    scatter(s2, count, [&](int k, float x) { b.f[k]->stage2 = x; });
    scatter(s3, count, [&](int k, float x) { b.f[k]->stage3 = x; });
    scatter(s4, count, [&](int k, float x) { b.f[k]->stage4 = x; });
    second.store(b.then, count);
  }
};

// One batch through the frames, kChunk at a time between the buffers and
// the lanes.
template <class A>
ORVO_FLATTEN void runBatch(const FilterJob* jobs, int count, int frames) {
  A a(jobs, count);
  alignas(64) float rows[kChunkSlots][kChunk * A::G];
  pipelineChunks<A::kMovesApart>(
      frames, [&](int i0, int n, int slot) { toLanes<A::G>(a.b.in, i0, n, rows[slot]); },
      [&](int, int n, int slot) {
        float* r = rows[slot];
        for (int i = 0; i < n; ++i) storePack(r + i * A::G, a.step(loadPack<A::P_>(r + i * A::G)));
      },
      [&](int i0, int n, int slot) { fromLanes<A::G>(rows[slot], count, a.b.out, i0, n); });
  a.store(count);
}

using BatchFn = void (*)(const FilterJob*, int, int);

// Indexed by the batch's mode (0: mixed).
template <int P>
constexpr BatchFn kBatch[kFilterModeCount] = {
    nullptr,
    runBatch<StateVariableLanes<P, 1>>,
    runBatch<StateVariableLanes<P, 2>>,
    runBatch<StateVariableLanes<P, 3>>,
    runBatch<StateVariableLanes<P, 4>>,
    runBatch<StateVariableLanes<P, 5>>,
    runBatch<LadderLanes<P, 6>>,
    runBatch<LadderLanes<P, 7>>,
};

template <int P>
constexpr BatchFn kMixedBatch[3] = {nullptr, runBatch<StateVariableLanes<P, 0>>, runBatch<LadderLanes<P, 0>>};

// Batches with second filters, the first filters' modes taken as mixed.
template <int P>
constexpr BatchFn kChainedBatch[3] = {nullptr, runBatch<StateVariableLanes<P, 0, true>>,
                                      runBatch<LadderLanes<P, 0, true>>};

// The batch function of a pack: by mode (0: mixed), or with second filters
// where chained.
template <int P>
BatchFn batchFn(Family family, int mode, bool chained) {
  if (chained) return kChainedBatch<P>[family];
  return mode != 0 ? kBatch<P>[mode] : kMixedBatch<P>[family];
}

// The batch's pack: the smallest that holds n lanes.
int packIndex(int n) {
  if (n <= kLanes) return 0;
  if (n <= 2 * kLanes) return 1;
  if (kMaxPack == 4 || n <= 4 * kLanes) return 2;
  return 3;
}

// Jobs of one family, in batches of up to kMaxBatch lanes; the smallest
// pack that holds a batch runs it.
void runFamily(const FilterJob* jobs, int count, Family family, int frames) {
  for (int first = 0; first < count;) {
    const int n = std::min(count - first, kMaxBatch);
    const FilterJob* batch = jobs + first;
#ifdef ORVO_NARROW_LANES
    // One function a family, for size.
    const BatchFn fn = kMixedBatch<1>[family];
#else
    int mode = modeOf(*batch[0].filter);
    for (int k = 1; k < n; ++k) {
      if (modeOf(*batch[k].filter) != mode) mode = 0;
    }
    const bool chained = anyChained(batch, n);
    BatchFn fn;
    switch (packIndex(n)) {
      case 0:
        fn = batchFn<1>(family, mode, chained);
        break;
      case 1:
        fn = batchFn<2>(family, mode, chained);
        break;
      case 2:
        fn = batchFn<4>(family, mode, chained);
        break;
      default:
        fn = batchFn<kMaxPack>(family, mode, chained);
        break;
    }
#endif
    fn(batch, n, frames);
    first += n;
  }
}

#ifndef ORVO_NARROW_LANES
// A ladder batch and a state-variable batch side by side in one loop, so
// that their dependent chains overlap. Each chunk's frames are all read
// before any is written, and chunks after it before it is written, so a job
// may read a buffer that a job of the other batch filters in place.
template <class A, class B>
ORVO_FLATTEN void runBatchPair(const FilterJob* jobsA, int countA, const FilterJob* jobsB, int countB, int frames) {
  A a(jobsA, countA);
  B b(jobsB, countB);
  alignas(64) float rowsA[kChunkSlots][kChunk * A::G];
  alignas(64) float rowsB[kChunkSlots][kChunk * B::G];
  pipelineChunks(
      frames,
      [&](int i0, int n, int slot) {
        toLanes<A::G>(a.b.in, i0, n, rowsA[slot]);
        toLanes<B::G>(b.b.in, i0, n, rowsB[slot]);
      },
      [&](int, int n, int slot) {
        float* ra = rowsA[slot];
        float* rb = rowsB[slot];
        for (int i = 0; i < n; ++i) {
          storePack(ra + i * A::G, a.step(loadPack<A::P_>(ra + i * A::G)));
          storePack(rb + i * B::G, b.step(loadPack<B::P_>(rb + i * B::G)));
        }
      },
      [&](int i0, int n, int slot) {
        fromLanes<A::G>(rowsA[slot], countA, a.b.out, i0, n);
        fromLanes<B::G>(rowsB[slot], countB, b.b.out, i0, n);
      });
  a.store(countA);
  b.store(countB);
}

using PairFn = void (*)(const FilterJob*, int, const FilterJob*, int, int);

// Indexed by the state-variable batch's pack; the lanes' modes are mixed.
template <int L, bool Chained>
constexpr PairFn kPairRow[4] = {
    runBatchPair<LadderLanes<L, 0, Chained>, StateVariableLanes<1, 0, Chained>>,
    runBatchPair<LadderLanes<L, 0, Chained>, StateVariableLanes<2, 0, Chained>>,
    runBatchPair<LadderLanes<L, 0, Chained>, StateVariableLanes<4, 0, Chained>>,
    runBatchPair<LadderLanes<L, 0, Chained>, StateVariableLanes<kMaxPack, 0, Chained>>,
};
// Indexed by whether a job of either batch has a second filter, then by the
// ladder batch's pack.
constexpr const PairFn* kPairBatch[2][4] = {
    {kPairRow<1, false>, kPairRow<2, false>, kPairRow<4, false>, kPairRow<kMaxPack, false>},
    {kPairRow<1, true>, kPairRow<2, true>, kPairRow<4, true>, kPairRow<kMaxPack, true>},
};
#endif

// Jobs of a filter stage sorted by family, each family in the order of its
// modes so that batches mostly hold one mode.
struct FamilyJobs {
  FilterJob stateVariable[2 * kVoiceCount];
  FilterJob ladder[2 * kVoiceCount];
  int states = 0;
  int ladders = 0;

  // Copies the input of each job whose filter is off to its output.
  FamilyJobs(const FilterJob* jobs, int count, int frames) {
    int next[kFilterModeCount] = {};
    for (int k = 0; k < count; ++k) ++next[modeOf(*jobs[k].filter)];
    // From counts to each mode's first place in its family's list.
    for (int m = 1, at = 0; m < kFirstLadderMode; ++m) at += std::exchange(next[m], at);
    for (int m = kFirstLadderMode, at = 0; m < kFilterModeCount; ++m) at += std::exchange(next[m], at);
    for (int k = 0; k < count; ++k) {
      const FilterJob& j = jobs[k];
      const int m = modeOf(*j.filter);
      if (m == 0) {
        if (j.in != j.out) std::copy(j.in, j.in + frames, j.out);
      } else if (m < kFirstLadderMode) {
        stateVariable[next[m]++] = j;
        ++states;
      } else {
        ladder[next[m]++] = j;
        ++ladders;
      }
    }
  }

  void run(int frames) const {
    int s = 0, l = 0;
#ifndef ORVO_NARROW_LANES
    while (s < states && l < ladders) {
      const int ns = std::min(states - s, kMaxBatch);
      const int nl = std::min(ladders - l, kMaxBatch);
      const bool chained = anyChained(stateVariable + s, ns) || anyChained(ladder + l, nl);
      kPairBatch[chained][packIndex(nl)][packIndex(ns)](ladder + l, nl, stateVariable + s, ns, frames);
      s += ns;
      l += nl;
    }
#endif
    runFamily(stateVariable + s, states - s, kFamilyStateVariable, frames);
    runFamily(ladder + l, ladders - l, kFamilyLadder, frames);
  }
};

// Each job's filter over its buffer: at most 2 * kVoiceCount jobs, no two
// writing the same buffer, and none reading one that another writes, except
// that the first `readers` may read buffers that later jobs filter in place.
// All run in one round of batches where they fit one, else the readers first.
void runFilters(const FilterJob* jobs, int count, int readers, int frames) {
#ifndef ORVO_NARROW_LANES
  if (readers > 0 && readers < count) {
    int states = 0, ladders = 0;
    for (int k = 0; k < count; ++k) {
      const int m = modeOf(*jobs[k].filter);
      states += m != 0 && m < kFirstLadderMode;
      ladders += m >= kFirstLadderMode;
    }
    if (states <= kMaxBatch && ladders <= kMaxBatch) {
      FamilyJobs(jobs, count, frames).run(frames);
      return;
    }
  }
#endif
  if (readers > 0) FamilyJobs(jobs, readers, frames).run(frames);
  FamilyJobs(jobs + readers, count - readers, frames).run(frames);
}

// Noise oscillators of one slot, one voice a lane: the generator and its
// filter (oscillator_render.cpp) added to, or multiplied into, each voice's
// buffer (Combine), or written over a buffer of its own.
template <int P, bool Combine>
ORVO_FLATTEN void noiseBatch(Oscillator* const* oscillators, float* const* buffers, int count, int frames) {
  using V = Pack<P>;
  constexpr int G = P * kLanes;
  Oscillator* o[G];
  float* buf[G];
  for (int k = 0; k < G; ++k) {
    o[k] = oscillators[k < count ? k : 0];
    buf[k] = buffers[k < count ? k : 0];
  }
  const V g = gather<P>([&](int k) { return o[k]->volume; });
  const V fr = gather<P>([&](int k) { return o[k]->noiseFrequency; });
  const V d = gather<P>([&](int k) { return o[k]->noiseDamping; });
  const V ring = gather<P>([&](int k) { return bitsToFloat((o[k]->ringModulation & 1) != 0 ? 0xFFFFFFFFu : 0u); });
  V seed = gather<P>([&](int k) { return bitsToFloat(o[k]->noiseSeed); });  // the seeds' bits
  V low = gather<P>([&](int k) { return o[k]->noiseLow; });
  V band = gather<P>([&](int k) { return o[k]->noiseBand; });
  alignas(64) float rows[kChunkSlots][kChunk * G];
  pipelineChunks(
      frames,
      [&](int i0, int n, int slot) {
        if constexpr (Combine) toLanes<G>(buf, i0, n, rows[slot]);
      },
      [&](int, int n, int slot) {
        float* r = rows[slot];
        for (int i = 0; i < n; ++i) {
          seed = each<P>([&](int j) {
            return reinterpret_cast<Lanes>(reinterpret_cast<PhaseLanes>(seed.v[j]) * 196314165u + 907633515u);
          });
          const V noise = each<P>([&](int j) {
            return reinterpret_cast<Lanes>((reinterpret_cast<PhaseLanes>(seed.v[j]) >> 9) | 0x40000000u) - 3.0f;
          });
          low = low + fr * band;
          const V high = noise - d * band - low;
          band = band + fr * high;
          const V out = g * (d * (high + low) + band);
          if constexpr (Combine) {
            const V x = loadPack<P>(r + i * G);
            storePack<P>(r + i * G, select(ring, x * out, x + out));
          } else {
            storePack<P>(r + i * G, out);
          }
        }
      },
      [&](int i0, int n, int slot) { fromLanes<G>(rows[slot], count, buf, i0, n); });
  scatter(seed, count, [&](int k, float x) { o[k]->noiseSeed = floatToBits(x); });
  scatter(low, count, [&](int k, float x) { o[k]->noiseLow = x; });
  scatter(band, count, [&](int k, float x) { o[k]->noiseBand = x; });
}

template <bool Combine = true>
void noiseStage(Oscillator* const* oscillators, float* const* buffers, int count, int frames) {
  for (int first = 0; first < count;) {
    const int n = std::min(count - first, kMaxBatch);
#ifdef ORVO_NARROW_LANES
    noiseBatch<1, Combine>(oscillators + first, buffers + first, n, frames);
#else
    if (n <= kLanes) {
      noiseBatch<1, Combine>(oscillators + first, buffers + first, n, frames);
    } else if (n <= 2 * kLanes) {
      noiseBatch<2, Combine>(oscillators + first, buffers + first, n, frames);
    } else if (kMaxPack == 4 || n <= 4 * kLanes) {
      noiseBatch<4, Combine>(oscillators + first, buffers + first, n, frames);
    } else {
      noiseBatch<kMaxPack, Combine>(oscillators + first, buffers + first, n, frames);
    }
#endif
    first += n;
  }
}

#ifndef ORVO_NARROW_LANES
// Noise oscillators whose outputs the lanes may make ahead of the slots.
constexpr int kNoiseAhead = 16;
#endif

// The overdrive shaper, a vector of samples at a time.
void overdrive(const Distortion& d, float* x, int frames) {
  const float gain = d.inputGain, bias = d.bias, scale = d.outputScale;
  int i = 0;
  for (; i + kLanes <= frames; i += kLanes) storeLanes(x + i, fastAtanLanes(loadLanes(x + i) * gain + bias) * scale);
  for (; i < frames; ++i) x[i] = fastAtan(x[i] * gain + bias) * scale;
}

// n samples s into stereo frames (s pl + 2^-18, s pr + 2^-18).
inline void pan(const float* s, int n, float pl, float pr, float* out) {
  int j = 0;
  for (; j + kLanes <= n; j += kLanes) {
    const Lanes x = loadLanes(s + j);
    const Lanes l = x * pl + denormalOffset;
    const Lanes r = x * pr + denormalOffset;
    storeLanes(out + 2 * j, zipLow(l, r));
    storeLanes(out + 2 * j + kLanes, zipHigh(l, r));
  }
  for (; j < n; ++j) {
    out[2 * j] = s[j] * pl + denormalOffset;
    out[2 * j + 1] = s[j] * pr + denormalOffset;
  }
}

// The output stage of up to G voices: the DC blocker, then the gain ramp
// (each sample uses the gain before its step) and the pan, from the mono
// signal in the upper half of each output into its stereo frames. The
// blocker and the gain run in lanes; each chunk of a voice's gained samples
// is moved out and panned into its frames voice by voice, which takes half
// the moves of panning in lanes.
template <int P>
ORVO_FLATTEN void outputBatch(Voice* const* voices, float* const* outputs, int count, int frames) {
  using V = Pack<P>;
  constexpr int G = P * kLanes;
  Voice* v[G];
  const float* in[G];
  for (int k = 0; k < G; ++k) {
    v[k] = voices[k < count ? k : 0];
    in[k] = outputs[k < count ? k : 0] + frames;
  }
  const V r = gather<P>([&](int k) { return v[k]->dcBlocker.pole; });
  V x1 = gather<P>([&](int k) { return v[k]->dcBlocker.lastInputLeft; });
  V y1 = gather<P>([&](int k) { return v[k]->dcBlocker.lastOutputLeft; });
  V gain = gather<P>([&](int k) { return v[k]->gain; });
  const V step = gather<P>([&](int k) { return v[k]->gainStep; });
  alignas(64) float rows[kChunkSlots][kChunk * G];
  alignas(64) float gained[G][kChunk];
  float* gainedRows[G];
  for (int k = 0; k < G; ++k) gainedRows[k] = gained[k];
  // The frames written end before the mono samples still to be read: chunk
  // c's stereo frames before chunk c + 1's mono samples.
  pipelineChunks(
      frames, [&](int i0, int n, int slot) { toLanes<G>(in, i0, n, rows[slot]); },
      [&](int, int n, int slot) {
        for (int i = 0; i < n; ++i) {
          const V s = dcBlockerStep(loadPack<P>(rows[slot] + i * G), r, x1, y1) * gain;
          gain = gain + step;
          storePack<P>(rows[slot] + i * G, s);
        }
      },
      [&](int i0, int n, int slot) {
        fromLanes<G>(rows[slot], count, gainedRows, 0, n);
        for (int k = 0; k < count; ++k) pan(gained[k], n, v[k]->panLeft, v[k]->panRight, outputs[k] + 2 * i0);
      });
  scatter(x1, count, [&](int k, float x) { v[k]->dcBlocker.lastInputLeft = x; });
  scatter(y1, count, [&](int k, float x) { v[k]->dcBlocker.lastOutputLeft = x; });
  scatter(gain, count, [&](int k, float x) { v[k]->gain = x; });
}

void outputStage(Voice* const* voices, float* const* outputs, int count, int frames) {
  for (int first = 0; first < count;) {
    const int n = std::min(count - first, kMaxBatch);
#ifdef ORVO_NARROW_LANES
    outputBatch<1>(voices + first, outputs + first, n, frames);
#else
    if (n <= kLanes) {
      outputBatch<1>(voices + first, outputs + first, n, frames);
    } else if (n <= 2 * kLanes) {
      outputBatch<2>(voices + first, outputs + first, n, frames);
    } else if (kMaxPack == 4 || n <= 4 * kLanes) {
      outputBatch<4>(voices + first, outputs + first, n, frames);
    } else {
      outputBatch<kMaxPack>(voices + first, outputs + first, n, frames);
    }
#endif
    first += n;
  }
}

constexpr int kRoutingSingle = 0;
constexpr int kRoutingParallel = 2;
constexpr int kFirstDistortionFilterMode = static_cast<int>(DistortionMode::FilterLowPass);

// Whether a serial voice's filter 2 runs in filter 1's loop: filter 1 on
// and filter 2 state-variable (wide builds only).
bool chainsFilters(const Voice& v) {
#ifdef ORVO_NARROW_LANES
  (void)v;
  return false;
#else
  const int m2 = modeOf(v.filter[1]);
  return v.routing != kRoutingSingle && v.routing != kRoutingParallel && modeOf(v.filter[0]) != 0 && m2 != 0 &&
         m2 < kFirstLadderMode;
#endif
}

}  // namespace

namespace {

// Oscillators, each voice into the upper half of its output, slot after
// slot: the noise of a slot side by side, one voice a lane.
void sourcesApart(Voice* const* voices, float* const* outputs, int count, const VoiceBuffers& b, int frames) {
  for (int k = 0; k < count; ++k) {
    float* x = outputs[k] + frames;
    for (int i = 0; i < frames; ++i) x[i] = 0.0f;
  }
  const auto isNoise = [](const Oscillator& o) { return (o.mode & 7) == static_cast<int>(OscillatorMode::Noise); };
#ifndef ORVO_NARROW_LANES
  // Where more than one slot has noise, every slot's noise runs side by side
  // ahead of the slots, each into a buffer of its own (the generators read
  // nothing of the voice's buffer), and is added or multiplied in at its
  // slot's turn.
  Oscillator* ahead[kNoiseAhead];
  alignas(64) float aheadOut[kNoiseAhead][maxBlockFrames];
  int aheadCount = 0;
  {
    int noiseSlots = 0, total = 0;
    for (int slot = 0; slot < kOscillatorsPerVoice; ++slot) {
      int here = 0;
      for (int k = 0; k < count; ++k) here += isNoise(voices[k]->osc[slot]);
      noiseSlots += here > 0;
      total += here;
    }
    if (noiseSlots > 1 && total <= kNoiseAhead) {
      float* aheadBuffers[kNoiseAhead];
      for (int slot = 0; slot < kOscillatorsPerVoice; ++slot) {
        for (int k = 0; k < count; ++k) {
          if (!isNoise(voices[k]->osc[slot])) continue;
          aheadBuffers[aheadCount] = aheadOut[aheadCount];
          ahead[aheadCount++] = &voices[k]->osc[slot];
        }
      }
      noiseStage<false>(ahead, aheadBuffers, aheadCount, frames);
    }
  }
  int nextAhead = 0;
#endif
  for (int slot = 0; slot < kOscillatorsPerVoice; ++slot) {
    Oscillator* noise[kVoiceCount];
    float* noiseBuffers[kVoiceCount];
    int noises = 0;
    for (int k = 0; k < count; ++k) {
      Oscillator& o = voices[k]->osc[slot];
      float* x = outputs[k] + frames;
      if (isNoise(o)) {
#ifndef ORVO_NARROW_LANES
        if (aheadCount > 0) {
          const float* out = aheadOut[nextAhead++];
          if ((o.ringModulation & 1) != 0) {
            for (int i = 0; i < frames; ++i) x[i] = x[i] * out[i];
          } else {
            for (int i = 0; i < frames; ++i) x[i] = x[i] + out[i];
          }
          continue;
        }
#endif
        noise[noises] = &o;
        noiseBuffers[noises++] = x;
        continue;
      }
#ifdef ORVO_SIMD_OWN_OSCILLATORS
      ORVO_SIMD_TARGET::render(o, x, frames, b.auxBusA, b.auxBusB);
#else
      orvo::render(o, x, frames, b.auxBusA, b.auxBusB);
#endif
    }
    noiseStage(noise, noiseBuffers, noises, frames);
  }
}

void filtersApart(Voice* const* voices, float* const* outputs, int count, int frames) {
  // Filters: a parallel voice's filter 2 into the lower half and every
  // voice's filter 1, side by side where they fit one round of batches, then
  // a serial voice's filter 2, or the parallel mix.
  FilterJob jobs[2 * kVoiceCount];
  int n = 0;
  for (int k = 0; k < count; ++k) {
    if (voices[k]->routing == kRoutingParallel) jobs[n++] = {&voices[k]->filter[1], outputs[k] + frames, outputs[k]};
  }
  const int readers = n;
  for (int k = 0; k < count; ++k) {
    Voice& v = *voices[k];
    jobs[n++] = {&v.filter[0], outputs[k] + frames, outputs[k] + frames, chainsFilters(v) ? &v.filter[1] : nullptr};
  }
  runFilters(jobs, n, readers, frames);
  n = 0;
  for (int k = 0; k < count; ++k) {
    Voice& v = *voices[k];
    float* x = outputs[k] + frames;
    if (v.routing == kRoutingParallel) {
      const float* y = outputs[k];
      const float l1 = v.filter1Level, l2 = v.filter2Level;
      for (int i = 0; i < frames; ++i) x[i] = x[i] * l1 + y[i] * l2;
    } else if (v.routing != kRoutingSingle && !chainsFilters(v)) {
      jobs[n++] = {&v.filter[1], x, x};
    }
  }
  runFilters(jobs, n, 0, frames);

  // Distortion: the shapers voice by voice, the filter modes side by side.
  n = 0;
  for (int k = 0; k < count; ++k) {
    Distortion& d = voices[k]->distortion;
    float* x = outputs[k] + frames;
    const int m = d.mode & (kDistortionModeCount - 1);
    if (m == static_cast<int>(DistortionMode::Off)) continue;
    if (m == static_cast<int>(DistortionMode::Overdrive)) {
      overdrive(d, x, frames);
    } else if (m < kFirstDistortionFilterMode) {
      renderMono(d, x, x, frames);
    } else {
      d.filterLeft.stride = 1;
      jobs[n++] = {&d.filterLeft, x, x};
    }
  }
  runFilters(jobs, n, 0, frames);
}

}  // namespace

void renderVoicesApartPart(Voice* const* voices, float* const* outputs, int count, const VoiceBuffers& b, int frames,
                           VoicePart part) {
  if (count <= 0 || frames <= 0) return;
  if (part == VoicePart::Sources) sourcesApart(voices, outputs, count, b, frames);
  if (part == VoicePart::Filters) filtersApart(voices, outputs, count, frames);
  if (part == VoicePart::Output) outputStage(voices, outputs, count, frames);
}

void renderVoicesApart(Voice* const* voices, float* const* outputs, int count, const VoiceBuffers& b, int frames) {
  if (count <= 0 || frames <= 0) return;
  sourcesApart(voices, outputs, count, b, frames);
  filtersApart(voices, outputs, count, frames);
  outputStage(voices, outputs, count, frames);
}

void renderVoices(Voice* const* voices, int count, const VoiceBuffers& b, float* channelBuffer, int frames) {
  constexpr int kAtOnce = 8;
  float scratch[kAtOnce][2 * maxBlockFrames];
  float* outputs[kAtOnce];
  for (int k = 0; k < kAtOnce; ++k) outputs[k] = scratch[k];
  for (int first = 0; first < count; first += kAtOnce) {
    const int n = std::min(count - first, kAtOnce);
    ORVO_SIMD_TARGET::renderVoicesApart(voices + first, outputs, n, b, frames);
    for (int i = 0; i < 2 * frames; ++i) {
      float sum = channelBuffer[i];
      for (int k = 0; k < n; ++k) sum = sum + scratch[k][i];
      channelBuffer[i] = sum;
    }
  }
}

void renderFilterLanes(Filter* const* filters, int count, float* const* buffers, int frames) {
  for (int first = 0; first < count; first += kVoiceCount) {
    const int n = std::min(count - first, kVoiceCount);
    FilterJob jobs[kVoiceCount];
    for (int k = 0; k < n; ++k) jobs[k] = {filters[first + k], buffers[first + k], buffers[first + k]};
    runFilters(jobs, n, 0, frames);
  }
}

}  // namespace ORVO_SIMD_TARGET
}  // namespace orvo
