// The instruction set a file of the voice path is built for. The voice path
// is built once per width (128-bit baseline, AVX2, AVX-512), each build into
// its own namespace, and the engine picks one at run time (simd.h). Every
// width computes each lane with the same operations in the same order, so
// the samples are the same bits whichever runs.
//
// The inline helpers of the shared unit headers sit in an inline namespace
// named after the width being built, so that a wide build's out-of-line copy
// of one is never taken for the baseline's by the linker.
#pragma once

// sse2, avx2 or avx512; files outside the voice path's wide builds are
// baseline.
#ifndef ORVO_SIMD_TARGET
#define ORVO_SIMD_TARGET sse2
#endif

// Floats in one native vector of the width being built.
#ifndef ORVO_SIMD_FLOATS
#define ORVO_SIMD_FLOATS 4
#endif

#define ORVO_SIMD_JOIN2(a, b) a##b
#define ORVO_SIMD_JOIN(a, b) ORVO_SIMD_JOIN2(a, b)
#define ORVO_INLINE_NAMESPACE ORVO_SIMD_JOIN(inline_, ORVO_SIMD_TARGET)
#define ORVO_INLINE_BEGIN inline namespace ORVO_INLINE_NAMESPACE {
#define ORVO_INLINE_END }
