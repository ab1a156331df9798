// The reverb's network (its combs, all-passes and low cut over a block of
// scaled input), built with the library at the baseline width and once more
// per wide vector width (reverb_lanes.cpp), chosen at run time. At the wide
// widths both sides' combs run in one vector and both sides' all-passes in
// another; each lane has the arithmetic of the baseline's, in the same order,
// so every width gives the same bits.
#pragma once

#include "synth/effects/reverb_products.h"
#include "synth/units/constants.h"

namespace orvo {

struct Reverb;

// Start of each line inside the reverb's storage, each followed by its guard.
struct ReverbLineStarts {
  int at[12];
};
inline constexpr ReverbLineStarts kReverbLineStarts = [] {
  ReverbLineStarts s{};
  int total = 0;
  for (int i = 0; i < 12; ++i) {
    s.at[i] = total;
    total += kReverbLineLengths[i] + kReverbLineGuard;
  }
  return s;
}();
static_assert(kReverbLineStarts.at[11] + kReverbLineLengths[11] + kReverbLineGuard == kReverbLineStorage);
static_assert(kReverbLineGuard == 3);  // the network runs four samples at a time

// Runs x[0..n) (n at most maxBlockFrames) through the network from the
// reverb's running state, adds the stereo output to mix and stores the state.
#define ORVO_REVERB_LANES(width) \
  namespace width {              \
  void renderNetwork(Reverb& r, const float* x, float* mix, int n, ReverbProduct& mul); \
  }
ORVO_REVERB_LANES(sse2)
ORVO_REVERB_LANES(avx2)
ORVO_REVERB_LANES(avx512)
#undef ORVO_REVERB_LANES

}  // namespace orvo
