// The entry points of the voice path's builds, one namespace per width
// (simd_target.h); voice_dispatch.cpp calls the width simdWidth() chose.
#pragma once

#include "synth/engine/voice.h"

// A single list keeps the signatures the same in each namespace, as the dispatch table's pointer
// types need. renderFilterLanes returns nothing here, because the dispatcher's bool comes from its
// own width check. render is not in that table: the lane renderer calls it directly, when
// ORVO_SIMD_OWN_OSCILLATORS is defined.
#define ORVO_VOICE_KERNEL_DECLARATIONS                                                                          \
  void renderVoices(Voice* const* voices, int count, const VoiceBuffers& buffers, float* channelBuffer,         \
                    int frames);                                                                                \
  void renderVoicesApart(Voice* const* voices, float* const* outputs, int count, const VoiceBuffers& buffers,    \
                         int frames);                                                                           \
  void renderVoicesApartPart(Voice* const* voices, float* const* outputs, int count, const VoiceBuffers& buffers, \
                             int frames, VoicePart part);                                                       \
  void renderFilterLanes(Filter* const* filters, int count, float* const* buffers, int frames);                 \
  void render(Oscillator& osc, float* buffer, int count, const float* auxBusA, const float* auxBusB);

namespace orvo {
namespace sse2 {
ORVO_VOICE_KERNEL_DECLARATIONS
}
namespace avx2 {
// Declared in every build, though the dispatch table names these only under ORVO_SIMD_WIDE.
ORVO_VOICE_KERNEL_DECLARATIONS
}
namespace avx512 {
ORVO_VOICE_KERNEL_DECLARATIONS
}
}  // namespace orvo
