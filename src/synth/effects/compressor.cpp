#include "synth/effects/compressor.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "synth/units/numeric.h"
#include "synth/units/quad.h"

namespace orvo {

namespace {

constexpr int32_t kModeRms = kCompressorModeRms;
constexpr int32_t kModeStereo = kCompressorModeStereo;
constexpr int32_t kModeOff = kCompressorModeOff;

template <int32_t Mode>
void renderMode(Compressor& c, float* stereo, int frames) {
  CompressorInputs in;
  for (int done = 0; done < frames;) {
    const int n = std::min(frames - done, maxBlockFrames);
    float* x = stereo + 2 * done;
    prepareInputs(c, x, n, in);
    compressBlock<Mode>(c, in, x, n, [](StereoPair y) { return y; });
    done += n;
  }
}

// Indexed by mode AND 3: peak linked, RMS linked, peak stereo, RMS stereo.
using RenderFn = void (*)(Compressor&, float* stereo, int frames);
constexpr RenderFn kRender[4] = {renderMode<0>, renderMode<kModeRms>, renderMode<kModeStereo>,
                                 renderMode<kModeStereo | kModeRms>};

// Frames [i, i + 4) of interleaved stereo as their left and right samples.
inline void sides(const float* stereo, int i, Quad& left, Quad& right) {
  const Quad a = loadQuad(stereo + 2 * i), b = loadQuad(stereo + 2 * i + 4);
  left = __builtin_shufflevector(a, b, 0, 2, 4, 6);
  right = __builtin_shufflevector(a, b, 1, 3, 5, 7);
}

// The look-ahead line, lookahead + 1 frames long: each frame reads the slot
// it then overwrites. A position past the end (after the look-ahead was
// shortened) serves one frame and goes back to 0.
void delayBlock(Compressor& c, const float* x, int frames, float* delayed) {
  const float inv = c.invThreshold, outGain = c.outGain;
  const int32_t lookahead = c.lookahead;
  int32_t pos = c.delayPos;
  for (int i = 0; i < frames;) {
    const int n = pos > lookahead ? 1 : std::min(frames - i, lookahead + 1 - pos);
    float* line = c.delayLine + 2 * pos;
    const float* in = x + 2 * i;
    float* out = delayed + 2 * i;
    // A frame at a time: a line shorter than the block reads slots this
    // block wrote, and a read that spans two earlier writes waits for both.
    for (int j = 0; j < n; ++j) {
      const StereoPair d = loadPair(line + 2 * j);
      storePair(line + 2 * j, loadPair(in + 2 * j) * inv);
      storePair(out + 2 * j, d * outGain);
    }
    pos += n;
    if (pos > lookahead) pos = 0;
    i += n;
  }
  c.delayPos = pos;
}

// The squares of the block into the RMS window (width floats a frame), the
// ones they replace into leaving.
void windowBlock(Compressor& c, const float* squares, int frames, int width, float* leaving) {
  int32_t pos = c.rmsPos;
  for (int i = 0; i < frames;) {
    const int n = std::min(frames - i, kCompressorRmsLength - pos);
    float* w = c.rmsWindow + width * pos;
    const float* sq = squares + width * i;
    float* out = leaving + width * i;
    for (int j = 0; j < width * n; ++j) {
      out[j] = w[j];
      w[j] = sq[j];
    }
    pos = (pos + n) & (kCompressorRmsLength - 1);
    i += n;
  }
  c.rmsPos = pos;
}

}  // namespace

void prepareInputs(Compressor& c, const float* x, int frames, CompressorInputs& in) {
  const int mode = c.mode & 3;
  float* det = in.detector;
  int i = 0;
  switch (mode) {
    case 0:  // |mean|
      for (; i + 4 <= frames; i += 4) {
        Quad l, r;
        sides(x, i, l, r);
        storeQuad(det + i, absQuad((l + r) * 0.5f));
      }
      for (; i < frames; ++i) det[i] = std::fabs((x[2 * i] + x[2 * i + 1]) * 0.5f);
      break;
    case kModeRms:  // the mean's square
      for (; i + 4 <= frames; i += 4) {
        Quad l, r;
        sides(x, i, l, r);
        const Quad m = (l + r) * 0.5f + denormalOffset;
        storeQuad(det + i, m * m);
      }
      for (; i < frames; ++i) {
        const float m = (x[2 * i] + x[2 * i + 1]) * 0.5f + denormalOffset;
        det[i] = m * m;
      }
      windowBlock(c, det, frames, 1, in.leaving);
      break;
    case kModeStereo:  // |x|
      for (; i + 2 <= frames; i += 2) storeQuad(det + 2 * i, absQuad(loadQuad(x + 2 * i)));
      for (; i < frames; ++i) storePair(det + 2 * i, absPair(loadPair(x + 2 * i)));
      break;
    default:  // the squares per side
      for (; i + 2 <= frames; i += 2) {
        const Quad v = loadQuad(x + 2 * i) + denormalOffset;
        storeQuad(det + 2 * i, v * v);
      }
      for (; i < frames; ++i) {
        const StereoPair v = loadPair(x + 2 * i) + denormalOffset;
        storePair(det + 2 * i, v * v);
      }
      windowBlock(c, det, frames, 2, in.leaving);
      break;
  }
  delayBlock(c, x, frames, in.delayed);
}

void init(Compressor& c) {
  std::memset(&c, 0, sizeof c);
  c.mode = kModeStereo;
}

void reset(Compressor& c) {
  c.delayPos = 0;
  c.gainLeft = 1.0f;
  c.gainRight = 1.0f;
  c.peakLeft = 0.0f;
  c.peakRight = 0.0f;
  c.rmsPos = 0;
  c.rmsSumLeft = 0.0f;
  c.rmsSumRight = 0.0f;
  for (float& x : c.delayLine) x = 0.0f;
  for (float& w : c.rmsWindow) w = 0.0f;
}

bool stateFinite(const Compressor& c) {
  const float s[6] = {c.gainLeft, c.gainRight, c.peakLeft, c.peakRight, c.rmsSumLeft, c.rmsSumRight};
  return allFinite(s, 6) && allFinite(c.delayLine, 2 * kCompressorDelayFrames) &&
         allFinite(c.rmsWindow, 2 * kCompressorRmsLength);
}

void set(Compressor& c, const float* params) {
  const int32_t mode = ((roundToInt(params[0]) - 1) & (kModeRms | kModeOff)) + kModeStereo * roundToInt(params[1]);
  c.mode = mode;
  if (mode != c.lastMode) {
    // A new detector starts from silence and unity gain.
    c.lastMode = mode;
    c.peakLeft = 0.0f;
    c.peakRight = 0.0f;
    c.rmsSumLeft = 0.0f;
    c.rmsSumRight = 0.0f;
    for (float& w : c.rmsWindow) w = 0.0f;
    c.gainLeft = 1.0f;
    c.gainRight = 1.0f;
  }
  c.lookahead = roundToInt(params[3] * 44.1f);
  const float threshold = 8.0f * frequencyCurve(params[4] * paramScale);
  c.invThreshold = 1.0f / threshold;
  c.ratio = params[5] * paramScale;
  c.attack = pow2(-12.0f * params[6] * paramScale);
  c.release = pow2(-16.0f * params[7] * paramScale);
  c.outGain = pow2((params[8] - 64.0f) * 0.0625f) * (roundToInt(params[2]) != 0 ? 1.0f : threshold);
}

void render(Compressor& c, float* stereo, int frames) {
  if (c.mode & kModeOff) return;
  kRender[c.mode & 3](c, stereo, frames);
}

}  // namespace orvo
