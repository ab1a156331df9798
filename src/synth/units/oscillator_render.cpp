// The oscillators' render. Built once into the units as their own render
// (the reference), and once per width for the voice path (ORVO_SIMD_KERNEL,
// into the width's namespace), where FM runs a vector of samples at a time.
// Every build gives the same bits.
#include "synth/units/oscillator.h"

#include "synth/units/constants.h"
#include "synth/units/lanes.h"
#include "synth/units/numeric.h"
#include "synth/units/numeric_lanes.h"

namespace orvo {
#ifdef ORVO_SIMD_KERNEL
namespace ORVO_SIMD_TARGET {
#endif

namespace {

// The sine polynomial shared with fastSin, for y in [-pi/2, pi/2).
inline float sinePolynomial(float y) {
  const double yd = y;
  const double y2 = yd * yd;
  return static_cast<float>(yd * (1.0 + y2 * (-0.16666 + y2 * (0.0083143 + y2 * (-0.00018542)))));
}

// Adds the oscillator's output to the buffer, or multiplies it in.
template <bool Ring>
inline void combine(float& sample, float out) {
  if constexpr (Ring) {
    sample = sample * out;
  } else {
    sample = sample + out;
  }
}

// The three phase tests that decide over which parts of the wave a step ran:
// 4: the step began before the break point, 2: it wrapped, 1: it ended before
// the break point.
inline unsigned stepCase(uint32_t phase, uint32_t increment, uint32_t breakPoint) {
  const uint32_t prev = phase - increment;
  return (prev < breakPoint ? 4u : 0u) | (phase < increment ? 2u : 0u) | (phase < breakPoint ? 1u : 0u);
}

using RenderFn = void (*)(Oscillator&, float*, int, const float*, const float*);

void renderOff(Oscillator&, float*, int, const float*, const float*) {}

// The phases of kLanes consecutive samples, and the masks of the two step
// cases that cross nothing: entirely below the break point (rising part,
// case 5) or entirely above it (falling part, case 0).
struct PhaseChunk {
  PhaseLanes phase;
  MaskLanes began;    // phase - increment < breakPoint
  MaskLanes wrapped;  // phase < increment
  MaskLanes below;    // phase < breakPoint
  bool plain;         // every lane in case 0 or 5
};

// The lanes of case 3 (wrapped, ending before the break point, begun after
// it), of case 4 (begun before the break point, ending after it, no wrap),
// and of cases 2 and 7 (wrapped, begun and ending on the same side).
inline MaskLanes wrapOnly(const PhaseChunk& c) { return c.wrapped & c.below & ~c.began; }
inline MaskLanes beganOnly(const PhaseChunk& c) { return c.began & ~c.wrapped & ~c.below; }
inline MaskLanes wrapAcross(const PhaseChunk& c) { return c.wrapped & ~(c.began ^ c.below); }

inline PhaseChunk phaseChunk(uint32_t phase, uint32_t increment, uint32_t breakPoint) {
  PhaseChunk c;
  c.phase = phaseRamp(phase, increment);
  const PhaseLanes prev = c.phase - increment;
  c.began = reinterpret_cast<MaskLanes>(prev < breakPoint);
  c.wrapped = reinterpret_cast<MaskLanes>(c.phase < increment);
  c.below = reinterpret_cast<MaskLanes>(c.phase < breakPoint);
  // Every lane in case 0 or 5, told from the chunk's ends alone: the phase
  // runs up from the first step's start to the last step's end without a
  // wrap, and both ends lie on one side of the break point.
  const uint32_t first = phase - increment;
  const uint64_t last = uint64_t{first} + uint64_t{increment} * kLanes;
  c.plain = last < (uint64_t{1} << 32) && (first < breakPoint) == (static_cast<uint32_t>(last) < breakPoint);
  return c;
}

template <bool Ring>
inline void combineLanes(float* sample, Lanes out) {
  if constexpr (Ring) {
    storeLanes(sample, loadLanes(sample) * out);
  } else {
    storeLanes(sample, loadLanes(sample) + out);
  }
}

// Triangle/saw w = 2 phi / k - 1 rising, 1 - 2 (phi - k) / (1 - k) falling,
// each sample the exact mean of w over the step that ended at the phase.
// Steady: whether the step has zero length (increment below 512), in which
// case it crosses nothing and the wave's level at the phase is output.
struct TriSawShape {
  uint32_t increment, breakPoint;
  float g, f, k, su, sd, invF;

  template <bool Steady>
  static TriSawShape of(const Oscillator& osc) {
    TriSawShape w;
    w.increment = osc.increment;
    w.breakPoint = osc.breakPoint;
    w.g = osc.volume;
    w.f = phaseToFloat(w.increment) - 1.0f;
    w.k = phaseToFloat(w.breakPoint) - 1.0f;
    w.su = w.g / w.k;
    w.sd = -w.g / (1.0f - w.k);
    w.invF = Steady ? 0.0f : 1.0f / w.f;
    return w;
  }

  template <bool Steady>
  float sample(uint32_t phase) const {
    const float p = phaseToFloat(phase) - 1.0f;
    const float a = p - k;
    if constexpr (Steady) {
      return phase < breakPoint ? g + su * (2.0f * a - f) : g + sd * (2.0f * a - f);
    } else {
      switch (stepCase(phase, increment, breakPoint)) {
        case 0:
        case 6:
          return g + sd * (2.0f * a - f);
        case 1:
        case 5:
          return g + su * (2.0f * a - f);
        case 4: {
          const float b = a - f;
          return g + (a * a * sd - b * b * su) * invF;
        }
        case 3: {
          const float t = 1.0f + a - f;
          return g - (g + t * t * sd - a * a * su) * invF;
        }
        case 2:
          return g - (g + sd * (1.0f - f) * (2.0f * a + 1.0f - f)) * invF;
        default:  // 7
          return g - (g + su * (1.0f - f) * (2.0f * a + 1.0f - f)) * invF;
      }
    }
  }

  // Cases 0 and 5 of kLanes samples.
  Lanes plain(const PhaseChunk& c) const {
    const Lanes a = (phaseLanesToFloat(c.phase) - 1.0f) - k;
    return g + selectLanes(c.below, splat(su), splat(sd)) * (2.0f * a - f);
  }

  // Every case of kLanes samples, each lane's chosen. Cases 0 and 6 are the
  // falling part's, 1 and 5 the rising part's; the two wraps (2, 7) differ
  // only in their slope, taken by the lane's side of the break point.
  Lanes crossing(const PhaseChunk& c) const {
    const Lanes a = (phaseLanesToFloat(c.phase) - 1.0f) - k;
    const Lanes wrapSlope = selectLanes(c.below, splat(su * (1.0f - f)), splat(sd * (1.0f - f)));
    const Lanes wrapOut = g - (g + wrapSlope * (2.0f * a + 1.0f - f)) * invF;
    const Lanes b = a - f;
    const Lanes aa = a * a;
    const Lanes case4 = g + (aa * sd - b * b * su) * invF;
    const Lanes t = 1.0f + a - f;
    const Lanes case3 = g - (g + t * t * sd - aa * su) * invF;
    return selectLanes(wrapOnly(c), case3,
                       selectLanes(beganOnly(c), case4, selectLanes(wrapAcross(c), wrapOut, plain(c))));
  }
};

// Pulse +1 below the break point, -1 above, box-filtered like the TriSaw.
struct PulseShape {
  uint32_t increment, breakPoint;
  float g, k, gf, wrapRising, wrapFalling;

  template <bool Steady>
  static PulseShape of(const Oscillator& osc) {
    PulseShape w;
    w.increment = osc.increment;
    w.breakPoint = osc.breakPoint;
    w.g = osc.volume;
    const float f = phaseToFloat(w.increment) - 1.0f;
    w.k = phaseToFloat(w.breakPoint) - 1.0f;
    w.gf = Steady ? 0.0f : w.g / f;
    w.wrapRising = w.g - 2.0f * (1.0f - w.k) * w.gf;
    w.wrapFalling = 2.0f * w.k * w.gf - w.g;
    return w;
  }

  template <bool Steady>
  float sample(uint32_t phase) const {
    if constexpr (Steady) {
      return phase < breakPoint ? g : -g;
    } else {
      switch (stepCase(phase, increment, breakPoint)) {
        case 0:
        case 6:
          return -g;
        case 1:
        case 5:
          return g;
        case 2:
          return wrapFalling;
        case 3:
          return 2.0f * (phaseToFloat(phase) - 1.0f) * gf - g;
        case 4:
          return g + 2.0f * (k - (phaseToFloat(phase) - 1.0f)) * gf;
        default:  // 7
          return wrapRising;
      }
    }
  }

  Lanes plain(const PhaseChunk& c) const { return selectLanes(c.below, splat(g), splat(-g)); }

  Lanes crossing(const PhaseChunk& c) const {
    const Lanes p = phaseLanesToFloat(c.phase) - 1.0f;
    const Lanes case3 = 2.0f * p * gf - g;
    const Lanes case4 = g + 2.0f * (k - p) * gf;
    const Lanes wrapOut = selectLanes(c.below, splat(wrapRising), splat(wrapFalling));
    return selectLanes(wrapOnly(c), case3,
                       selectLanes(beganOnly(c), case4,
                                   selectLanes(wrapAcross(c), wrapOut, plain(c))));
  }
};

// kLanes samples at a time while none of them crosses the break point or
// wraps; around those crossings sample by sample, or in the voice path's
// builds every case of the vector computed and each lane's taken.
template <class Shape, bool Ring, bool Steady>
void renderShape(Oscillator& osc, float* buffer, int count, const float*, const float*) {
  const Shape w = Shape::template of<Steady>(osc);
  const uint32_t increment = w.increment;
  uint32_t phase = osc.phase;
  int i = 0;
  if constexpr (!Steady) {
    for (; i + kLanes <= count; i += kLanes) {
      const PhaseChunk c = phaseChunk(phase, increment, w.breakPoint);
      if (c.plain) {
        combineLanes<Ring>(buffer + i, w.plain(c));
        phase += kLanes * increment;
      } else {
#ifdef ORVO_SIMD_KERNEL
        combineLanes<Ring>(buffer + i, w.crossing(c));
        phase += kLanes * increment;
#else
        for (int j = 0; j < kLanes; ++j) {
          combine<Ring>(buffer[i + j], w.template sample<false>(phase));
          phase += increment;
        }
#endif
      }
    }
  }
  for (; i < count; ++i) {
    combine<Ring>(buffer[i], w.template sample<Steady>(phase));
    phase += increment;
  }
  osc.phase = phase;
}

template <bool Ring, bool Steady>
void renderTriSaw(Oscillator& osc, float* buffer, int count, const float* a, const float* b) {
  renderShape<TriSawShape, Ring, Steady>(osc, buffer, count, a, b);
}

template <bool Ring, bool Steady>
void renderPulse(Oscillator& osc, float* buffer, int count, const float* a, const float* b) {
  renderShape<PulseShape, Ring, Steady>(osc, buffer, count, a, b);
}

// The cycle folded onto a half wave around the quarter point, and the sine
// polynomial of it.
inline float sineSample(uint32_t phase) {
  uint32_t q = phase + 0x40000000u;
  if (q >= 0x80000000u) q = ~q;
  const float t = bitsToFloat(((q >> 8) & 0x7FFFFFu) | 0x3F800000u);
  const float y = t * 3.14159274f - 4.71238899f;
  return sinePolynomial(y);
}

inline Lanes sineLanes(PhaseLanes phase) {
  PhaseLanes q = phase + 0x40000000u;
  q = q ^ reinterpret_cast<PhaseLanes>(reinterpret_cast<MaskLanes>(q) < 0);
  const Lanes t = reinterpret_cast<Lanes>(((q >> 8) & 0x7FFFFFu) | 0x3F800000u);
  const Lanes y = t * 3.14159274f - 4.71238899f;
  const DoubleLanes yd = __builtin_convertvector(y, DoubleLanes);
  const DoubleLanes y2 = yd * yd;
  return __builtin_convertvector(yd * (1.0 + y2 * (-0.16666 + y2 * (0.0083143 + y2 * (-0.00018542)))), Lanes);
}

template <bool Ring>
void renderSine(Oscillator& osc, float* buffer, int count, const float*, const float*) {
  const uint32_t increment = osc.increment;
  const float g = osc.volume;
  uint32_t phase = osc.phase;
  int i = 0;
  for (; i + kLanes <= count; i += kLanes) {
    const PhaseLanes p = phaseRamp(phase, increment);
    combineLanes<Ring>(buffer + i, g * sineLanes(p));
    phase += kLanes * increment;
  }
  for (; i < count; ++i) {
    combine<Ring>(buffer[i], g * sineSample(phase));
    phase += increment;
  }
  osc.phase = phase;
}

// White noise from a linear congruential generator through a state-variable
// filter: low += fr band; high = n - d band - low; band += fr high.
template <bool Ring>
void renderNoise(Oscillator& osc, float* buffer, int count, const float*, const float*) {
  const float g = osc.volume;
  const float fr = osc.noiseFrequency;
  const float d = osc.noiseDamping;
  uint32_t seed = osc.noiseSeed;
  float low = osc.noiseLow;
  float band = osc.noiseBand;
  for (int i = 0; i < count; ++i) {
    seed = seed * 196314165u + 907633515u;
    const float n = bitsToFloat((seed >> 9) | 0x40000000u) - 3.0f;
    low = low + fr * band;
    const float high = n - d * band - low;
    band = band + fr * high;
    combine<Ring>(buffer[i], g * (d * (high + low) + band));
  }
  osc.noiseSeed = seed;
  osc.noiseLow = low;
  osc.noiseBand = band;
}

// Sine whose phase is pushed by the buffer: out = g sin(2 pi (2 m + 1 + phase)).
template <bool Ring>
void renderFm(Oscillator& osc, float* buffer, int count, const float*, const float*) {
  const uint32_t increment = osc.increment;
  const float g = osc.volume;
  uint32_t phase = osc.phase;
  int i = 0;
#ifdef ORVO_SIMD_KERNEL
  for (; i + kLanes <= count; i += kLanes) {
    const Lanes m = loadLanes(buffer + i);
    const Lanes x = (2.0f * m + phaseLanesToFloat(phaseRamp(phase, increment))) * 6.28318548f;
    const Lanes out = g * fastSinLanes(x);
    phase += kLanes * increment;
    storeLanes(buffer + i, Ring ? out * m : out);
  }
#endif
  for (; i < count; ++i) {
    const float m = buffer[i];
    const float x = (2.0f * m + phaseToFloat(phase)) * 6.28318548f;
    const float out = g * fastSin(x);
    phase += increment;
    buffer[i] = Ring ? out * m : out;
  }
  osc.phase = phase;
}

// Mono sum of an aux bus: out = (L + R) g 0.6.
template <bool Ring, bool BusB>
void renderAux(Oscillator& osc, float* buffer, int count, const float* auxBusA, const float* auxBusB) {
  const float* bus = BusB ? auxBusB : auxBusA;
  const float g = osc.volume;
  for (int i = 0; i < count; ++i) {
    const float out = (bus[2 * i] + bus[2 * i + 1]) * g * 0.6f;
    buffer[i] = Ring ? out * buffer[i] : out;
  }
}

// Rows: ring modulation off, on. Columns: OscillatorMode.
constexpr RenderFn kRender[2][8] = {
    {renderOff, renderTriSaw<false, false>, renderPulse<false, false>, renderSine<false>,
     renderNoise<false>, renderFm<false>, renderAux<false, false>, renderAux<false, true>},
    {renderOff, renderTriSaw<true, false>, renderPulse<true, false>, renderSine<true>,
     renderNoise<true>, renderFm<true>, renderAux<true, false>, renderAux<true, true>},
};

// A step of zero length: TriSaw and Pulse output the level at the phase.
constexpr RenderFn kRenderSteady[2][3] = {
    {renderOff, renderTriSaw<false, true>, renderPulse<false, true>},
    {renderOff, renderTriSaw<true, true>, renderPulse<true, true>},
};


}  // namespace

void render(Oscillator& osc, float* buffer, int count, const float* auxBusA, const float* auxBusB) {
  const int mode = osc.mode & 7;
  const int ring = osc.ringModulation & 1;
  const bool steady = (osc.increment >> 9) == 0 && (mode == static_cast<int>(OscillatorMode::TriSaw) ||
                                                     mode == static_cast<int>(OscillatorMode::Pulse));
  const RenderFn fn = steady ? kRenderSteady[ring][mode] : kRender[ring][mode];
  fn(osc, buffer, count, auxBusA, auxBusB);
}

#ifdef ORVO_SIMD_KERNEL
}  // namespace ORVO_SIMD_TARGET
#endif
}  // namespace orvo
