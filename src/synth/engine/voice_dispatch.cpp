// The voice path's entry points, each handed to the build of the width that
// simdWidth() chose.
#include "synth/engine/voice.h"
#include "synth/engine/voice_kernels.h"
#include "synth/units/simd.h"

namespace orvo {

namespace {

// One width's entry points. The pointer types are taken from the sse2 declarations, and since one
// macro declares every namespace's functions, a build whose signature differed would not compile
// into the table.
struct VoiceKernels {
  decltype(&sse2::renderVoices) renderVoices;
  decltype(&sse2::renderVoicesApart) renderVoicesApart;
  decltype(&sse2::renderVoicesApartPart) renderVoicesApartPart;
  decltype(&sse2::renderFilterLanes) renderFilterLanes;
};

// Indexed by the SimdWidth value, so the rows must stay in the enum's order. Without
// ORVO_SIMD_WIDE the sse2 functions fill the other two rows as well: every index still holds
// callable functions, and nothing refers to the avx2 or avx512 symbols.
constexpr VoiceKernels kKernels[kSimdWidthCount] = {
    {sse2::renderVoices, sse2::renderVoicesApart, sse2::renderVoicesApartPart, sse2::renderFilterLanes},
#ifdef ORVO_SIMD_WIDE
    {avx2::renderVoices, avx2::renderVoicesApart, avx2::renderVoicesApartPart, avx2::renderFilterLanes},
    {avx512::renderVoices, avx512::renderVoicesApart, avx512::renderVoicesApartPart, avx512::renderFilterLanes},
#else
    {sse2::renderVoices, sse2::renderVoicesApart, sse2::renderVoicesApartPart, sse2::renderFilterLanes},
    {sse2::renderVoices, sse2::renderVoicesApart, sse2::renderVoicesApartPart, sse2::renderFilterLanes},
#endif
};

// Asks simdWidth() on every call and keeps no copy of the answer here.
const VoiceKernels& kernels() { return kKernels[static_cast<int>(simdWidth())]; }

}  // namespace

void renderVoices(Voice* const* voices, int count, const VoiceBuffers& buffers, float* channelBuffer, int frames) {
  kernels().renderVoices(voices, count, buffers, channelBuffer, frames);
}

void renderVoicesApart(Voice* const* voices, float* const* outputs, int count, const VoiceBuffers& buffers,
                       int frames) {
  kernels().renderVoicesApart(voices, outputs, count, buffers, frames);
}

void renderVoicesApartPart(Voice* const* voices, float* const* outputs, int count, const VoiceBuffers& buffers,
                           int frames, VoicePart part) {
  kernels().renderVoicesApartPart(voices, outputs, count, buffers, frames, part);
}

bool renderFilterLanes(SimdWidth width, Filter* const* filters, int count, float* const* buffers, int frames) {
  if (!simdWidthAvailable(width)) return false;
  // Takes the row of the width asked for, not the one kernels() would pick, so that a caller can
  // run several widths in one process.
  kKernels[static_cast<int>(width)].renderFilterLanes(filters, count, buffers, frames);
  return true;
}

}  // namespace orvo
