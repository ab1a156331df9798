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

// One filter per lane; lanes past the group's voices repeat the first
// voice's filter and input, and their results are dropped.
using FilterLanesFn = void (*)(Filter* const* filters, int count, const Lanes* in, Lanes* out, int frames);

void filterLanesOff(Filter* const*, int, const Lanes* in, Lanes* out, int frames) {
  if (in == out) return;
  for (int i = 0; i < frames; ++i) out[i] = in[i];
}

template <FilterMode M>
void filterLanesStateVariable(Filter* const* f, int count, const Lanes* in, Lanes* out, int frames) {
  const Lanes fr{f[0]->frequency, f[1]->frequency, f[2]->frequency, f[3]->frequency};
  const Lanes d{f[0]->damping, f[1]->damping, f[2]->damping, f[3]->damping};
  Lanes low{f[0]->low, f[1]->low, f[2]->low, f[3]->low};
  Lanes band{f[0]->band, f[1]->band, f[2]->band, f[3]->band};
  for (int i = 0; i < frames; ++i) out[i] = stateVariableStep<M>(in[i], fr, d, low, band);
  for (int k = 0; k < count; ++k) {
    f[k]->low = low[k];
    f[k]->band = band[k];
  }
}

template <bool HighPass>
void filterLanesLadder(Filter* const* f, int count, const Lanes* in, Lanes* out, int frames) {
  const Lanes pole{f[0]->ladderPole, f[1]->ladderPole, f[2]->ladderPole, f[3]->ladderPole};
  const Lanes gain{f[0]->ladderGain, f[1]->ladderGain, f[2]->ladderGain, f[3]->ladderGain};
  const Lanes feedback{f[0]->ladderFeedback, f[1]->ladderFeedback, f[2]->ladderFeedback, f[3]->ladderFeedback};
  Lanes prev{f[0]->ladderInput, f[1]->ladderInput, f[2]->ladderInput, f[3]->ladderInput};
  Lanes s1{f[0]->stage1, f[1]->stage1, f[2]->stage1, f[3]->stage1};
  Lanes s2{f[0]->stage2, f[1]->stage2, f[2]->stage2, f[3]->stage2};
  Lanes s3{f[0]->stage3, f[1]->stage3, f[2]->stage3, f[3]->stage3};
  Lanes s4{f[0]->stage4, f[1]->stage4, f[2]->stage4, f[3]->stage4};
  for (int i = 0; i < frames; ++i) out[i] = ladderStep<HighPass>(in[i], pole, gain, feedback, prev, s1, s2, s3, s4);
  for (int k = 0; k < count; ++k) {
    f[k]->ladderInput = prev[k];
    f[k]->stage1 = s1[k];
    f[k]->stage2 = s2[k];
    f[k]->stage3 = s3[k];
    f[k]->stage4 = s4[k];
  }
}

// Indexed by FilterMode.
constexpr FilterLanesFn kFilterLanes[kFilterModeCount] = {
    filterLanesOff,
    filterLanesStateVariable<FilterMode::LowPass>,
    filterLanesStateVariable<FilterMode::BandPass>,
    filterLanesStateVariable<FilterMode::HighPass>,
    filterLanesStateVariable<FilterMode::Notch>,
    filterLanesStateVariable<FilterMode::Peak>,
    filterLanesLadder<false>,
    filterLanesLadder<true>,
};

// The DC blocker, then the gain ramp (each sample uses the gain before its
// step) and the pan; each lane's sample goes into the channel buffer in voice
// order.
template <int N>
void outputLanes(Voice* const* v, const Lanes* x, float* channelBuffer, int frames) {
  const Lanes r{v[0]->dcBlocker.pole, v[1]->dcBlocker.pole, v[2]->dcBlocker.pole, v[3]->dcBlocker.pole};
  Lanes x1{v[0]->dcBlocker.lastInputLeft, v[1]->dcBlocker.lastInputLeft, v[2]->dcBlocker.lastInputLeft,
           v[3]->dcBlocker.lastInputLeft};
  Lanes y1{v[0]->dcBlocker.lastOutputLeft, v[1]->dcBlocker.lastOutputLeft, v[2]->dcBlocker.lastOutputLeft,
           v[3]->dcBlocker.lastOutputLeft};
  Lanes gain{v[0]->gain, v[1]->gain, v[2]->gain, v[3]->gain};
  const Lanes step{v[0]->gainStep, v[1]->gainStep, v[2]->gainStep, v[3]->gainStep};
  const Lanes pl{v[0]->panLeft, v[1]->panLeft, v[2]->panLeft, v[3]->panLeft};
  const Lanes pr{v[0]->panRight, v[1]->panRight, v[2]->panRight, v[3]->panRight};
  for (int i = 0; i < frames; ++i) {
    const Lanes s = dcBlockerStep(x[i], r, x1, y1) * gain;
    gain = gain + step;
    const Lanes left = s * pl + denormalOffset;
    const Lanes right = s * pr + denormalOffset;
    float cl = channelBuffer[2 * i];
    float cr = channelBuffer[2 * i + 1];
    for (int k = 0; k < N; ++k) {
      cl = cl + left[k];
      cr = cr + right[k];
    }
    channelBuffer[2 * i] = cl;
    channelBuffer[2 * i + 1] = cr;
  }
  for (int k = 0; k < N; ++k) {
    v[k]->dcBlocker.lastInputLeft = x1[k];
    v[k]->dcBlocker.lastOutputLeft = y1[k];
    v[k]->gain = gain[k];
  }
}

using OutputLanesFn = void (*)(Voice* const*, const Lanes*, float*, int);
constexpr OutputLanesFn kOutputLanes[kLanes] = {outputLanes<1>, outputLanes<2>, outputLanes<3>, outputLanes<4>};

// Up to four voices of one channel with the same lane key.
void renderGroup(Voice* const* voices, int count, const LaneKey& key, const VoiceBuffers& b, float* channelBuffer,
                 int frames) {
  Voice* v[kLanes];
  for (int k = 0; k < kLanes; ++k) v[k] = voices[k < count ? k : 0];

  // Oscillators, each voice on its own buffer.
  float osc[kLanes][maxBlockFrames];
  for (int k = 0; k < count; ++k) {
    float* buf = osc[k];
    for (int i = 0; i < frames; ++i) buf[i] = 0.0f;
    for (Oscillator& o : v[k]->osc) render(o, buf, frames, b.auxBusA, b.auxBusB);
  }
  const float* src[kLanes];
  for (int k = 0; k < kLanes; ++k) src[k] = osc[k < count ? k : 0];
  Lanes x[maxBlockFrames];
  for (int i = 0; i < frames; ++i) x[i] = Lanes{src[0][i], src[1][i], src[2][i], src[3][i]};

  Filter* f1[kLanes];
  Filter* f2[kLanes];
  for (int k = 0; k < kLanes; ++k) {
    f1[k] = &v[k]->filter[0];
    f2[k] = &v[k]->filter[1];
  }
  switch (key.routing) {
    case Routing::Single:
      kFilterLanes[key.filter1](f1, count, x, x, frames);
      break;
    case Routing::Serial:
      kFilterLanes[key.filter1](f1, count, x, x, frames);
      kFilterLanes[key.filter2](f2, count, x, x, frames);
      break;
    case Routing::Parallel: {
      Lanes y[maxBlockFrames];
      kFilterLanes[key.filter2](f2, count, x, y, frames);
      kFilterLanes[key.filter1](f1, count, x, x, frames);
      const Lanes l1{v[0]->filter1Level, v[1]->filter1Level, v[2]->filter1Level, v[3]->filter1Level};
      const Lanes l2{v[0]->filter2Level, v[1]->filter2Level, v[2]->filter2Level, v[3]->filter2Level};
      for (int i = 0; i < frames; ++i) x[i] = x[i] * l1 + y[i] * l2;
      break;
    }
  }

  if (key.distortion == kDistortionShaper) {
    for (int k = 0; k < count; ++k) {
      float* buf = osc[k];
      for (int i = 0; i < frames; ++i) buf[i] = x[i][k];
      renderMono(v[k]->distortion, buf, buf, frames);
    }
    for (int i = 0; i < frames; ++i) x[i] = Lanes{src[0][i], src[1][i], src[2][i], src[3][i]};
  } else if (key.distortion != kDistortionCopy) {
    Filter* fd[kLanes];
    for (int k = 0; k < kLanes; ++k) {
      fd[k] = &v[k]->distortion.filterLeft;
      fd[k]->stride = 1;
    }
    kFilterLanes[key.distortion](fd, count, x, x, frames);
  }

  kOutputLanes[count - 1](v, x, channelBuffer, frames);
}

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

}  // namespace orvo
