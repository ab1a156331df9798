// The lane renderer: the voices of a list whose filter chains agree (routing,
// both filter modes and the kind of distortion: the lane key) run side by
// side, four at a time, each lane with the same arithmetic as a voice alone:
//   x = osc1 + osc2 + osc3;  x = filters(x);  x = distortion(x)
//   s = dc(x) * gain;  L += s * panLeft + 2^-18;  R += s * panRight + 2^-18
// with each sample summed into the channel buffer in list order.
#include "synth/engine/voice.h"

#include "synth/units/constants.h"
#include "synth/units/lanes.h"
#include "synth/units/numeric.h"

namespace orvo {

namespace {

constexpr int kRoutingSingle = 0;
constexpr int kRoutingParallel = 2;

enum class Routing : int32_t { Single, Serial, Parallel };

Routing routingOf(const Voice& v) {
  if (v.routing == kRoutingParallel) return Routing::Parallel;
  return v.routing == kRoutingSingle ? Routing::Single : Routing::Serial;
}

constexpr int kFirstDistortionFilterMode = static_cast<int>(DistortionMode::FilterLowPass);

// How a voice's distortion runs beside others: not at all, one of the
// per-sample shapers (each voice on its own), or as one of the filters.
enum DistortionKind : int32_t { kDistortionCopy = -2, kDistortionShaper = -1 };

int32_t distortionKind(const Distortion& d) {
  const int m = d.mode & (kDistortionModeCount - 1);
  if (m == static_cast<int>(DistortionMode::Off)) return kDistortionCopy;
  if (m < kFirstDistortionFilterMode) return kDistortionShaper;
  return d.filterLeft.mode & (kFilterModeCount - 1);
}

// Voices may share lanes when these agree.
struct LaneKey {
  Routing routing;
  int32_t filter1;
  int32_t filter2;
  int32_t distortion;
  bool operator==(const LaneKey&) const = default;
};

LaneKey laneKey(const Voice& v) {
  const Routing routing = routingOf(v);
  return LaneKey{routing, v.filter[0].mode & (kFilterModeCount - 1),
                 routing == Routing::Single ? 0 : v.filter[1].mode & (kFilterModeCount - 1),
                 distortionKind(v.distortion)};
}

// Two groups of four lanes side by side: eight voices with one lane key,
// whose dependent chains overlap. Each lane computes what it computes in a
// group of four.
struct Lanes8 {
  Lanes lo, hi;
};
inline Lanes8 operator+(Lanes8 a, Lanes8 b) { return {a.lo + b.lo, a.hi + b.hi}; }
inline Lanes8 operator-(Lanes8 a, Lanes8 b) { return {a.lo - b.lo, a.hi - b.hi}; }
inline Lanes8 operator*(Lanes8 a, Lanes8 b) { return {a.lo * b.lo, a.hi * b.hi}; }
inline Lanes8 operator+(Lanes8 a, float b) { return {a.lo + b, a.hi + b}; }
inline Lanes8 operator-(Lanes8 a, float b) { return {a.lo - b, a.hi - b}; }
inline Lanes8 operator*(Lanes8 a, float b) { return {a.lo * b, a.hi * b}; }

template <class V>
inline constexpr int kWidth = sizeof(V) / sizeof(float);

inline float lane(const Lanes& v, int k) { return v[k]; }
inline float lane(const Lanes8& v, int k) { return k < kLanes ? v.lo[k] : v.hi[k - kLanes]; }
// The value of each lane from its index.
template <class F>
inline Lanes gatherFour(F f, int first) {
  return Lanes{f(first), f(first + 1), f(first + 2), f(first + 3)};
}

template <class V, class F>
inline V gather(F f) {
  if constexpr (kWidth<V> == kLanes) {
    return gatherFour(f, 0);
  } else {
    return V{gatherFour(f, 0), gatherFour(f, kLanes)};
  }
}

// One filter per lane; lanes past the group's voices repeat the first
// voice's filter and input, and their results are dropped.
template <class V>
using FilterLanesFn = void (*)(Filter* const* filters, int count, const V* in, V* out, int frames);

template <class V>
void filterLanesOff(Filter* const*, int, const V* in, V* out, int frames) {
  if (in == out) return;
  for (int i = 0; i < frames; ++i) out[i] = in[i];
}

template <class V, FilterMode M>
void filterLanesStateVariable(Filter* const* f, int count, const V* in, V* out, int frames) {
  const V fr = gather<V>([f](int k) { return f[k]->frequency; });
  const V d = gather<V>([f](int k) { return f[k]->damping; });
  V low = gather<V>([f](int k) { return f[k]->low; });
  V band = gather<V>([f](int k) { return f[k]->band; });
  for (int i = 0; i < frames; ++i) out[i] = stateVariableStep<M>(in[i], fr, d, low, band);
  for (int k = 0; k < count; ++k) {
    f[k]->low = lane(low, k);
    f[k]->band = lane(band, k);
  }
}

template <class V, bool HighPass>
void filterLanesLadder(Filter* const* f, int count, const V* in, V* out, int frames) {
  const V pole = gather<V>([f](int k) { return f[k]->ladderPole; });
  const V gain = gather<V>([f](int k) { return f[k]->ladderGain; });
  const V feedback = gather<V>([f](int k) { return f[k]->ladderFeedback; });
  V prev = gather<V>([f](int k) { return f[k]->ladderInput; });
  V s1 = gather<V>([f](int k) { return f[k]->stage1; });
  V s2 = gather<V>([f](int k) { return f[k]->stage2; });
  V s3 = gather<V>([f](int k) { return f[k]->stage3; });
  V s4 = gather<V>([f](int k) { return f[k]->stage4; });
  for (int i = 0; i < frames; ++i) out[i] = ladderStep<HighPass>(in[i], pole, gain, feedback, prev, s1, s2, s3, s4);
  for (int k = 0; k < count; ++k) {
    f[k]->ladderInput = lane(prev, k);
    f[k]->stage1 = lane(s1, k);
    f[k]->stage2 = lane(s2, k);
    f[k]->stage3 = lane(s3, k);
    f[k]->stage4 = lane(s4, k);
  }
}

// Indexed by FilterMode.
template <class V>
constexpr FilterLanesFn<V> kFilterLanes[kFilterModeCount] = {
    filterLanesOff<V>,
    filterLanesStateVariable<V, FilterMode::LowPass>,
    filterLanesStateVariable<V, FilterMode::BandPass>,
    filterLanesStateVariable<V, FilterMode::HighPass>,
    filterLanesStateVariable<V, FilterMode::Notch>,
    filterLanesStateVariable<V, FilterMode::Peak>,
    filterLanesLadder<V, false>,
    filterLanesLadder<V, true>,
};

// The output stage's running values of a group: the DC blocker, then the
// gain ramp (each sample uses the gain before its step) and the pan.
template <class V>
struct OutputStage {
  V r, x1, y1, gain, step, pl, pr;

  explicit OutputStage(Voice* const* v)
      : r(gather<V>([v](int k) { return v[k]->dcBlocker.pole; })),
        x1(gather<V>([v](int k) { return v[k]->dcBlocker.lastInputLeft; })),
        y1(gather<V>([v](int k) { return v[k]->dcBlocker.lastOutputLeft; })),
        gain(gather<V>([v](int k) { return v[k]->gain; })),
        step(gather<V>([v](int k) { return v[k]->gainStep; })),
        pl(gather<V>([v](int k) { return v[k]->panLeft; })),
        pr(gather<V>([v](int k) { return v[k]->panRight; })) {}

  inline void sample(V x, V& left, V& right) {
    const V s = dcBlockerStep(x, r, x1, y1) * gain;
    gain = gain + step;
    left = s * pl + denormalOffset;
    right = s * pr + denormalOffset;
  }

  void store(Voice* const* v, int count) const {
    for (int k = 0; k < count; ++k) {
      v[k]->dcBlocker.lastInputLeft = lane(x1, k);
      v[k]->dcBlocker.lastOutputLeft = lane(y1, k);
      v[k]->gain = lane(gain, k);
    }
  }
};

// Each lane's sample goes into the channel buffer in voice order.
template <int N>
void outputLanes(Voice* const* v, const Lanes* x, float* channelBuffer, int frames) {
  OutputStage<Lanes> out(v);
  for (int i = 0; i < frames; ++i) {
    Lanes left, right;
    out.sample(x[i], left, right);
    float cl = channelBuffer[2 * i];
    float cr = channelBuffer[2 * i + 1];
    for (int k = 0; k < N; ++k) {
      cl = cl + left[k];
      cr = cr + right[k];
    }
    channelBuffer[2 * i] = cl;
    channelBuffer[2 * i + 1] = cr;
  }
  out.store(v, N);
}

using OutputLanesFn = void (*)(Voice* const*, const Lanes*, float*, int);
constexpr OutputLanesFn kOutputLanes[kLanes] = {outputLanes<1>, outputLanes<2>, outputLanes<3>, outputLanes<4>};

// The same samples, each lane's into its own stereo buffer.
template <class V>
void outputLanesApart(Voice* const* v, int count, const V* x, float* const* outputs, int frames) {
  OutputStage<V> out(v);
  for (int i = 0; i < frames; ++i) {
    V left, right;
    out.sample(x[i], left, right);
    for (int k = 0; k < count; ++k) {
      outputs[k][2 * i] = lane(left, k);
      outputs[k][2 * i + 1] = lane(right, k);
    }
  }
  out.store(v, count);
}

// Up to kWidth<V> voices with the same lane key, as far as the output stage:
// the mono signal of each lane, after its filters and distortion, into x.
// v: the group's voices, those past count repeating the first.
template <class V>
void shapeGroup(Voice* const* v, int count, const LaneKey& key, const VoiceBuffers& b, V* x, int frames) {
  constexpr int W = kWidth<V>;
  // Oscillators, each voice on its own buffer.
  float osc[W][maxBlockFrames];
  for (int k = 0; k < count; ++k) {
    float* buf = osc[k];
    for (int i = 0; i < frames; ++i) buf[i] = 0.0f;
    for (Oscillator& o : v[k]->osc) render(o, buf, frames, b.auxBusA, b.auxBusB);
  }
  const float* src[W];
  for (int k = 0; k < W; ++k) src[k] = osc[k < count ? k : 0];
  for (int i = 0; i < frames; ++i) x[i] = gather<V>([&src, i](int k) { return src[k][i]; });

  Filter* f1[W];
  Filter* f2[W];
  for (int k = 0; k < W; ++k) {
    f1[k] = &v[k]->filter[0];
    f2[k] = &v[k]->filter[1];
  }
  switch (key.routing) {
    case Routing::Single:
      kFilterLanes<V>[key.filter1](f1, count, x, x, frames);
      break;
    case Routing::Serial:
      kFilterLanes<V>[key.filter1](f1, count, x, x, frames);
      kFilterLanes<V>[key.filter2](f2, count, x, x, frames);
      break;
    case Routing::Parallel: {
      V y[maxBlockFrames];
      kFilterLanes<V>[key.filter2](f2, count, x, y, frames);
      kFilterLanes<V>[key.filter1](f1, count, x, x, frames);
      const V l1 = gather<V>([v](int k) { return v[k]->filter1Level; });
      const V l2 = gather<V>([v](int k) { return v[k]->filter2Level; });
      for (int i = 0; i < frames; ++i) x[i] = x[i] * l1 + y[i] * l2;
      break;
    }
  }

  if (key.distortion == kDistortionShaper) {
    for (int k = 0; k < count; ++k) {
      float* buf = osc[k];
      for (int i = 0; i < frames; ++i) buf[i] = lane(x[i], k);
      renderMono(v[k]->distortion, buf, buf, frames);
    }
    for (int i = 0; i < frames; ++i) x[i] = gather<V>([&src, i](int k) { return src[k][i]; });
  } else if (key.distortion != kDistortionCopy) {
    Filter* fd[W];
    for (int k = 0; k < W; ++k) {
      fd[k] = &v[k]->distortion.filterLeft;
      fd[k]->stride = 1;
    }
    kFilterLanes<V>[key.distortion](fd, count, x, x, frames);
  }
}

// Up to four voices of one channel with the same lane key, into its buffer.
void renderGroup(Voice* const* voices, int count, const LaneKey& key, const VoiceBuffers& b, float* channelBuffer,
                 int frames) {
  Voice* v[kLanes];
  for (int k = 0; k < kLanes; ++k) v[k] = voices[k < count ? k : 0];
  Lanes x[maxBlockFrames];
  shapeGroup(v, count, key, b, x, frames);
  kOutputLanes[count - 1](v, x, channelBuffer, frames);
}

// Up to eight voices of any channels with the same lane key, each into its
// own output; four lanes wide when four suffice (and in builds that keep to
// four, ORVO_NARROW_LANES).
#ifdef ORVO_NARROW_LANES
constexpr int kWideLanes = kLanes;
#else
constexpr int kWideLanes = kWidth<Lanes8>;
#endif

template <class V>
void renderGroupApart(Voice* const* voices, float* const* outputs, int count, const LaneKey& key,
                      const VoiceBuffers& b, int frames) {
  constexpr int W = kWidth<V>;
  Voice* v[W];
  for (int k = 0; k < W; ++k) v[k] = voices[k < count ? k : 0];
  V x[maxBlockFrames];
  shapeGroup(v, count, key, b, x, frames);
  outputLanesApart(v, count, x, outputs, frames);
}

void renderGroupApart(Voice* const* voices, float* const* outputs, int count, const LaneKey& key,
                      const VoiceBuffers& b, int frames) {
  if constexpr (kWideLanes == kLanes) {
    renderGroupApart<Lanes>(voices, outputs, count, key, b, frames);
  } else if (count <= kLanes) {
    renderGroupApart<Lanes>(voices, outputs, count, key, b, frames);
  } else {
    renderGroupApart<Lanes8>(voices, outputs, count, key, b, frames);
  }
}

// Open groups while voices are gathered by key.
struct OpenGroup {
  LaneKey key;
  int count;
  Voice* voices[kWideLanes];
  float* outputs[kWideLanes];
};

}  // namespace

void renderVoices(Voice* const* voices, int count, const VoiceBuffers& b, float* channelBuffer, int frames) {
  for (int i = 0; i < count;) {
    const LaneKey key = laneKey(*voices[i]);
    int n = 1;
    while (n < kLanes && i + n < count && laneKey(*voices[i + n]) == key) ++n;
    renderGroup(voices + i, n, key, b, channelBuffer, frames);
    i += n;
  }
}

bool shareLanes(const Voice& a, const Voice& b) { return laneKey(a) == laneKey(b); }

bool readsAuxBus(const Voice& v) {
  for (const Oscillator& o : v.osc) {
    const int mode = o.mode & 7;
    if (mode == static_cast<int>(OscillatorMode::AuxA) || mode == static_cast<int>(OscillatorMode::AuxB)) return true;
  }
  return false;
}

void renderVoicesApart(Voice* const* voices, float* const* outputs, int count, const VoiceBuffers& b, int frames) {
  OpenGroup open[kVoiceCount];
  int groups = 0;
  for (int i = 0; i < count; ++i) {
    const LaneKey key = laneKey(*voices[i]);
    int g = 0;
    while (g < groups && !(open[g].key == key)) ++g;
    if (g == groups) open[groups++] = OpenGroup{key, 0, {}, {}};
    OpenGroup& group = open[g];
    group.voices[group.count] = voices[i];
    group.outputs[group.count] = outputs[i];
    if (++group.count == kWideLanes) {
      renderGroupApart(group.voices, group.outputs, kWideLanes, key, b, frames);
      group = open[--groups];  // the last open group takes the full one's place
    }
  }
  for (int g = 0; g < groups; ++g) renderGroupApart(open[g].voices, open[g].outputs, open[g].count, open[g].key, b, frames);
}

}  // namespace orvo
