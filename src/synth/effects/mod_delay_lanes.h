// The modulated delay's sweep kLanes samples at a time, built with the
// library at the baseline width and once more per wide vector width
// (mod_delay_lanes.cpp), chosen at run time. Each lane has the arithmetic of
// one sample of ModDelaySweep::step, so every width gives the same bits.
#pragma once

#include "synth/effects/mod_delay.h"

namespace orvo {

// Each runs whole groups of the width's samples from the start while every
// lag of a group lies beyond the slots the group writes and its writes do not
// wrap around the rings; it returns the samples done (a multiple of the
// width, 0 where the first group cannot run) and leaves `sweep` after them.
#define ORVO_MOD_DELAY_LANES(width)                                                       \
  namespace width {                                                                       \
  int chorusLanes(ModDelaySweep& sweep, float* stereo, int frames);                       \
  int delayLanes(ModDelaySweep& sweep, const float* bus, float* mix, int frames);         \
  int lanesWide();                                                                        \
  }
ORVO_MOD_DELAY_LANES(sse2)
ORVO_MOD_DELAY_LANES(avx2)
ORVO_MOD_DELAY_LANES(avx512)
#undef ORVO_MOD_DELAY_LANES

}  // namespace orvo
