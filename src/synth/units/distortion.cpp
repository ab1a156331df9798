/*
 * Shapes a block of samples by the one operation the mode selects: copy, arctangent overdrive,
 * clip, bit crush, sample and hold, or a filter. set turns raw parameters into the settings its
 * mode needs and leaves those of the other modes as they were. The render functions then look the
 * mode up in a table of functions, one table for mono and one for stereo. The shapers keep no
 * state and treat stereo as twice as many samples, while the decimator and the filters carry state
 * from block to block.
 */
#include "synth/units/distortion.h"

#include <algorithm>
#include <cstring>

#include "synth/units/constants.h"
#include "synth/units/distortion_lanes.h"
#include "synth/units/numeric.h"

#if defined(ORVO_SIMD_WIDE)
#include "synth/units/simd.h"
#endif

namespace orvo {

namespace {

constexpr int kFirstFilterMode = static_cast<int>(DistortionMode::FilterLowPass);
constexpr float kCrushOut = 3.05175781e-05f;  // 1/32768

// Keeps the low four bits, so any integer gives a valid table index: 17 becomes 1 and -1 becomes
// 15.
int modeIndex(int32_t mode) { return mode & (kDistortionModeCount - 1); }

}  // namespace

void init(Distortion& d, const SampleRateConstants& rates) {
  d.mode = 0;
  d.inputGain = 0.0f;
  d.outputScale = 0.0f;
  d.bias = 0.0f;
  d.crushScale = 0.0f;
  d.crushFactor = 0;
  d.crushXor = 0;
  d.holdIncrement = 0;
  init(d.filterLeft, rates);
  init(d.filterRight, rates);
  reset(d);
}

void reset(Distortion& d) {
  d.holdPhase = 0;
  d.heldLeft = 0.0f;
  d.heldRight = 0.0f;
  reset(d.filterLeft);
  reset(d.filterRight);
}

bool stateFinite(const Distortion& d) {
  // The hold phase is an integer and needs no check.
  return isFinite(d.heldLeft) && isFinite(d.heldRight) && stateFinite(d.filterLeft) && stateFinite(d.filterRight);
}

void set(Distortion& d, const float* params) {
  d.mode = roundToInt(params[0]);
  // Sixteen parameter steps double the gain: 32 gives 1, 64 gives 4 and 0 gives a quarter.
  d.inputGain = pow2((params[1] - 32.0f) * 0.0625f);
  const int m = modeIndex(d.mode);
  switch (static_cast<DistortionMode>(m)) {
    case DistortionMode::Off:
      break;
    case DistortionMode::Overdrive:
    case DistortionMode::Clip:
      // Overdrive normalises by the true arctangent so that an input of 1
      // leaves at parameter 1 while the gain stays inside fastAtan's accurate
      // range.
      d.outputScale = params[2] * paramScale;
      if (m == static_cast<int>(DistortionMode::Overdrive)) {
        d.outputScale = d.outputScale / static_cast<float>(detAtan(d.inputGain));
      }
      // The bias scales with the gain, which makes it a shift of the input by -1 to 1 before
      // amplification: parameter 64 gives none, 128 gives +gain.
      d.bias = (params[3] - paramCentre) * paramScale * 2.0f * d.inputGain;
      break;
    case DistortionMode::BitCrusher: {
      // s is the quantising step in units of 1/32768. Parameter 1 at gain 1 gives s = 257 and a
      // scale of about 127.5, so an input of 0.5 becomes 63.75, rounds to 64, and times 257 gives
      // 16448, or about 0.502.
      const float s = 256.0f * params[2] + 1.0f;
      d.crushFactor = roundToInt(s);
      d.crushScale = d.inputGain * 32768.0f / s;
      d.crushXor = static_cast<int32_t>(static_cast<uint32_t>(roundToInt(params[3])) << 9);
      break;
    }
    case DistortionMode::Decimator:
      d.holdIncrement = 2u * roundToPhase(2147483648.0f * frequencyCurve(params[2] * paramScale));
      break;
    default: {
      // Maps 5..11 to filter modes 1..7; 12..15 give 8..11, which the filter's set clamps to 7.
      const float fp[3] = {static_cast<float>(m - (kFirstFilterMode - 1)), params[2], params[3]};
      set(d.filterLeft, fp);
      set(d.filterRight, fp);
      break;
    }
  }
}

namespace {

using RenderFn = void (*)(Distortion&, const float*, float*, int);

// ---- stateless shapers, shared by mono and stereo (count = samples) ----

void copy(Distortion&, const float* in, float* out, int count) {
  if (in != out) std::memmove(out, in, static_cast<size_t>(count) * sizeof(float));
}

void overdrive(Distortion& d, const float* in, float* out, int count) {
  const float gain = d.inputGain, bias = d.bias, scale = d.outputScale;
  int i = 0;
#if defined(ORVO_SIMD_WIDE)
  switch (simdWidth()) {
    case SimdWidth::Avx512: i = avx512::overdriveLanes(in, out, count, gain, bias, scale); break;
    case SimdWidth::Avx2: i = avx2::overdriveLanes(in, out, count, gain, bias, scale); break;
    default: i = sse2::overdriveLanes(in, out, count, gain, bias, scale); break;
  }
#else
  i = sse2::overdriveLanes(in, out, count, gain, bias, scale);
#endif
  // Finishes the samples short of a whole vector; i starts at the count the vector code returned.
  for (; i < count; ++i) out[i] = fastAtan(in[i] * gain + bias) * scale;
}

void clip(Distortion& d, const float* in, float* out, int count) {
  const float gain = d.inputGain, bias = d.bias, scale = d.outputScale;
  for (int i = 0; i < count; ++i) {
    float v = in[i] * gain + bias;
    v = std::min(v, 1.0f);
    v = std::max(v, -1.0f);
    out[i] = v * scale;
  }
}

void bitCrush(Distortion& d, const float* in, float* out, int count) {
  const float scale = d.crushScale;
  const uint32_t factor = static_cast<uint32_t>(d.crushFactor);
  const int32_t mask = d.crushXor;
  for (int i = 0; i < count; ++i) {
    // The product wraps like the 32-bit integer multiply it is.
    int32_t v = static_cast<int32_t>(static_cast<uint32_t>(roundToInt(in[i] * scale)) * factor);
    v = std::clamp(v, -32767, 32767);
    // Comes after the clamp, so the result can leave the 16-bit range: a mask of 65536 turns 0
    // into 65536, an output of 2.
    v ^= mask;
    out[i] = static_cast<float>(v) * kCrushOut;
  }
}

// ---- mono-only ----

void decimateMono(Distortion& d, const float* in, float* out, int count) {
  const uint32_t inc = d.holdIncrement;
  uint32_t phase = d.holdPhase;
  float held = d.heldLeft;
  for (int i = 0; i < count; ++i) {
    const uint32_t next = phase + inc;
    // An unsigned wrap marks the instant to take a new sample. With an increment of 2^30 from
    // phase 0 the fourth addition wraps to 0, so one input in four is held.
    if (next < phase) held = in[i];
    phase = next;
    out[i] = held;
  }
  d.holdPhase = phase;
  d.heldLeft = held;
}

void filterMono(Distortion& d, const float* in, float* out, int count) {
  // Set on every call, because a stereo render may have left the stride at 2.
  d.filterLeft.stride = 1;
  render(d.filterLeft, in, out, count);
}

// ---- stereo-only (count = frames) ----

void copyStereo(Distortion& d, const float* in, float* out, int frames) { copy(d, in, out, 2 * frames); }
void overdriveStereo(Distortion& d, const float* in, float* out, int frames) { overdrive(d, in, out, 2 * frames); }
void clipStereo(Distortion& d, const float* in, float* out, int frames) { clip(d, in, out, 2 * frames); }
void bitCrushStereo(Distortion& d, const float* in, float* out, int frames) { bitCrush(d, in, out, 2 * frames); }

// Both sides are taken at the same hold instants.
void decimateStereo(Distortion& d, const float* in, float* out, int frames) {
  const uint32_t inc = d.holdIncrement;
  uint32_t phase = d.holdPhase;
  float heldL = d.heldLeft, heldR = d.heldRight;
  for (int i = 0; i < frames; ++i) {
    const uint32_t next = phase + inc;
    if (next < phase) {
      heldL = in[2 * i];
      heldR = in[2 * i + 1];
    }
    phase = next;
    out[2 * i] = heldL;
    out[2 * i + 1] = heldR;
  }
  d.holdPhase = phase;
  d.heldLeft = heldL;
  d.heldRight = heldR;
}

void filterStereo(Distortion& d, const float* in, float* out, int frames) {
  d.filterLeft.stride = 2;
  d.filterRight.stride = 2;
  // Each filter steps over the other side's samples, so the two calls can share the interleaved
  // buffers, even in place.
  render(d.filterLeft, in, out, frames);
  render(d.filterRight, in + 1, out + 1, frames);
}

// The ladder modes (and the modulated modes past them) run one filter
// through the interleaved block, left and right alternating in its state.
void filterStereoShared(Distortion& d, const float* in, float* out, int frames) {
  d.filterLeft.stride = 1;
  render(d.filterLeft, in, out, 2 * frames);
}

constexpr RenderFn kMono[kDistortionModeCount] = {
    copy,       overdrive,  clip,       bitCrush,   decimateMono, filterMono, filterMono, filterMono,
    filterMono, filterMono, filterMono, filterMono, filterMono,   filterMono, filterMono, filterMono,
};

// Indexed by mode, so the order must follow DistortionMode. The split falls at 10, the first
// ladder mode: 5..9 use one filter per side, 10..15 the left filter alone.
constexpr RenderFn kStereo[kDistortionModeCount] = {
    copyStereo,         overdriveStereo,    clipStereo,         bitCrushStereo,
    decimateStereo,     filterStereo,       filterStereo,       filterStereo,
    filterStereo,       filterStereo,       filterStereoShared, filterStereoShared,
    filterStereoShared, filterStereoShared, filterStereoShared, filterStereoShared,
};

}  // namespace

void renderMono(Distortion& d, const float* input, float* output, int count) {
  kMono[modeIndex(d.mode)](d, input, output, count);
}

void renderStereo(Distortion& d, const float* input, float* output, int frames) {
  kStereo[modeIndex(d.mode)](d, input, output, frames);
}

}  // namespace orvo
