// Engine operations shared by the engine's own files, and the guard that
// gives every host call the same floating-point settings.
#pragma once

#include <cfenv>
#include <cstdint>

#include "synth/engine/synth_engine.h"

#if defined(__SSE2__) || defined(_M_X64) || defined(__x86_64__)
#include <xmmintrin.h>
#define ORVO_ENGINE_HAVE_SSE 1
#endif

namespace orvo {

// Parameter update of voice v from its channel's patch (nothing when free).
void updateVoice(SynthEngine& e, int v);
// Parameter update and apply of channel c.
void updateChannel(SynthEngine& e, int c);
// The strip of channel c, aux returns first, on its own buffer `buf`. It
// reads the aux buses and writes only the channel's own state; the samples
// it had to set to 0 are returned.
int renderStrip(SynthEngine& e, int c, float* buf, int frames);
// The strips of `channels` (of one wave: none reads what another writes), each
// on its channel buffer, as renderStrip does one after the other; those of
// the same kind side by side. bad[i]: the samples of channels[i] set to 0.
void renderStrips(SynthEngine& e, const int* channels, int count, int frames, int* bad);
// scrubNonFinite (numeric.h) at the width in use.
int scrubSamples(float* p, int n);
// buf[j] = ((buf[j] + outputs[0][j]) + outputs[1][j]) + ... for j < n.
void addVoiceOutputs(float* buf, const float* const* outputs, int count, int n);
// The channels' sends and volumes from their strips' outputs (their
// channelBuffers) into the reverb, delay and aux buses and the mix, in the
// order given.
void mixChannels(SynthEngine& e, const int* channels, int count, int frames);
// At the start of a block: every unit whose running state is no longer finite
// is reset, and counted. Voices in use are checked every block; strips after
// a block whose output the guard had to mend.
void guardUnits(SynthEngine& e);
// The same for the master chain, at the start of its block's run.
void guardMasterUnits(SynthEngine& e);
// The units of a voice, of channel c's strip and of the master chain whose
// running state is no longer finite, reset; the count is returned.
uint32_t mendVoice(Voice& v);
uint32_t mendStrip(SynthEngine& e, int c);
// The master chain's units (the reverb and the delay only if asked).
uint32_t mendMaster(SynthEngine& e, bool reverb, bool delay);
// The master chain of a block on masterMix, masterReverb and masterDelay:
// reverb, delay, DC blocker, cuts and compressor, the guard and the meter.
void renderMasterBlock(SynthEngine& e);
// Frames [offset, offset + frames) of a block's interleaved output into out
// (right null: interleaved), added or not.
void copyBlockOut(const float* mix, uint32_t offset, float* out, float* right, uint32_t frames, bool add);
// Peak (meterMode 0) or mean-square level of a stereo buffer.
void updateMeter(int32_t meterMode, const float* stereo, int frames, float meter[2]);

// What the engine calls while a span store is attached (span_render.cpp):
// render records, the speech synthesizer's input is kept for its block
// (kind 0 note on, 1 note off, 2 controller), events that reset a voice's
// running state say which units, flush renders all recorded, and a system
// reset flushes, runs init and attaches the store again.
struct SpanHooks {
  void (*render)(SynthEngine& e, float* output, uint32_t frames, float* right, bool add);
  void (*speech)(SynthEngine& e, int kind, int number, int value);
  void (*take)(SynthEngine& e, int voice, uint8_t units);
  void (*flush)(SynthEngine& e);
  void (*systemReset)(SynthEngine& e, uint32_t seed);
};

// Round to nearest, every exception masked, denormals kept; the caller's
// settings (flags included) come back when the guard goes.
class FloatEnvironmentGuard {
 public:
  FloatEnvironmentGuard() {
    std::fegetenv(&saved_);
    std::fenv_t held;
    std::feholdexcept(&held);
    std::fesetround(FE_TONEAREST);
#ifdef ORVO_ENGINE_HAVE_SSE
    // Clear flush-to-zero (bit 15) and denormals-are-zero (bit 6).
    _mm_setcsr(_mm_getcsr() & ~0x8040u);
#endif
  }
  ~FloatEnvironmentGuard() { std::fesetenv(&saved_); }
  FloatEnvironmentGuard(const FloatEnvironmentGuard&) = delete;
  FloatEnvironmentGuard& operator=(const FloatEnvironmentGuard&) = delete;

 private:
  std::fenv_t saved_;
};

// Runs f under the settings FloatEnvironmentGuard gives: a task on a host's
// thread. Where they are already in force (a worker keeps them from one task
// to the next) nothing is saved or set.
template <class F>
inline void withEngineFloatSettings(F f) {
#ifdef ORVO_ENGINE_HAVE_SSE
  // Every exception masked, round to nearest, no flush-to-zero nor
  // denormals-are-zero: bits 6 to 15 of MXCSR.
  constexpr unsigned kEngineControl = 0x1F80u;
  constexpr unsigned kControlBits = 0xFFC0u;
  if ((_mm_getcsr() & kControlBits) == kEngineControl) {
    f();
    return;
  }
#endif
  FloatEnvironmentGuard guard;
  f();
}

}  // namespace orvo
