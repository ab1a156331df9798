// A channel's sum of its voices' outputs and the test that a buffer holds
// only finite samples, a vector of samples at a time, and the DC blockers of
// several strips side by side, a vector of stereo pairs at a time; built
// with the library at the baseline width and once more per wide vector width
// (channel_lanes.cpp), chosen at run time. Each sample has the same
// arithmetic in the same order at every width.
#pragma once

namespace orvo {

struct DcBlocker;

// A strip's output and its gains into the mix and the sends (mixStrips).
struct StripMix {
  const float* buf;  // interleaved stereo
  float volume;
  float reverb;
  float delay;
};

// The most strips whose DC blockers run side by side in one call.
inline constexpr int kStripLanes = 8;

// buf[j] = ((buf[j] + outputs[0][j]) + outputs[1][j]) + ... over the whole
// groups of samples of n; returns how many samples that was. allFiniteLanes:
// whether p[0..n) holds no infinity and no NaN. blockersSideBySide: the
// DC blockers of count (1 to kStripLanes) strips in place on each strip's
// buffer, first[k] and then, with serial, second[k] where it is not null;
// each side of each strip has the arithmetic of its renderStereo (not in
// the builds that run each strip's units one after the other).
// mixStripsLanes: mixStrips (channel.h) over the whole groups of frames of
// frames; returns how many frames that was.
#define ORVO_CHANNEL_LANES(width) \
  namespace width {               \
  int addVoiceOutputsLanes(float* buf, const float* const* outputs, int count, int n); \
  bool allFiniteLanes(const float* p, int n);                                         \
  void blockersSideBySide(bool serial, DcBlocker* const* first, DcBlocker* const* second, float* const* bufs, \
                          int count, int frames);                                                           \
  int mixStripsLanes(const StripMix* strips, int count, float* mix, float* reverbBus, float* delayBus,     \
                     int frames);                                                                          \
  }
ORVO_CHANNEL_LANES(sse2)
ORVO_CHANNEL_LANES(avx2)
ORVO_CHANNEL_LANES(avx512)
#undef ORVO_CHANNEL_LANES

}  // namespace orvo
