#include "synth/engine/synth_engine.h"

#include <cstring>

#include "synth/engine/engine_internal.h"
#include "synth/engine/master_chain.h"
#include "synth/engine/patch.h"
#include "synth/units/numeric.h"

namespace orvo {

namespace {

constexpr int32_t kChorusMask = kChorusRingLength - 1;
constexpr int32_t kDelayMask = kDelayRingLength - 1;

// Control step: modulation and parameters of every voice in use, envelope
// and LFO steps, freeing of finished voices, channel updates, speech step.
void blockTick(SynthEngine& e) {
  for (int v = 0; v < kVoiceCount; ++v) {
    if (e.voiceChannel[v] < 0) continue;
    updateVoice(e, v);
    tick(e.voices[v]);
    if (e.voices[v].env[0].state == EnvelopeState::Off) e.voiceChannel[v] = -1;
  }
  for (int c = 0; c < kChannelCount; ++c) updateChannel(e, c);
  stepSequencer(e.speech);
}

void clear(float* p, int n) {
  for (int i = 0; i < n; ++i) p[i] = 0.0f;
}

void renderBlock(SynthEngine& e) {
  const int n = e.rates.blockLength;
  guardUnits(e);
  clear(e.mixBuffer, 2 * n);
  clear(e.reverbBus, n);
  clear(e.delayBus, n);
  clear(e.auxBusA, 2 * n);
  clear(e.auxBusB, 2 * n);

  // The voices of each channel, in index order.
  Voice* lists[kChannelCount][kVoiceCount];
  int counts[kChannelCount] = {};
  for (int v = 0; v < kVoiceCount; ++v) {
    const int c = e.voiceChannel[v];
    if (c >= 0) lists[c][counts[c]++] = &e.voices[v];
  }

  // Voices are independent up to their channel's strip, except those that
  // read an aux bus, which the strips before their own fill: all others are
  // rendered first, side by side whatever their channel, each into its own
  // output.
  const VoiceBuffers buffers{e.voiceBuffer, e.voiceBuffer2, e.auxBusA, e.auxBusB};
  Voice* ahead[kVoiceCount];
  float* outputs[kVoiceCount];
  bool renderedAhead[kVoiceCount] = {};
  int aheadCount = 0;
  for (int v = 0; v < kVoiceCount; ++v) {
    if (e.voiceChannel[v] < 0 || readsAuxBus(e.voices[v])) continue;
    renderedAhead[v] = true;
    ahead[aheadCount] = &e.voices[v];
    outputs[aheadCount++] = e.voiceOutputs[v];
  }
  renderVoicesApart(ahead, outputs, aheadCount, buffers, n);

  for (int c = 0; c < kChannelCount; ++c) {
    if (counts[c] == 0) {
      // An idle channel runs nothing: its strip, sends and speech stand still.
      e.channelMeters[c][0] = 0.0f;
      e.channelMeters[c][1] = 0.0f;
      continue;
    }
    clear(e.channelBuffer, 2 * n);
    // The channel's voices in index order: each sample sums them in turn.
    for (int i = 0; i < counts[c];) {
      const int v = static_cast<int>(lists[c][i] - e.voices);
      if (renderedAhead[v]) {
        const float* out = e.voiceOutputs[v];
        for (int k = 0; k < 2 * n; ++k) e.channelBuffer[k] = e.channelBuffer[k] + out[k];
        ++i;
        continue;
      }
      int run = 1;
      while (i + run < counts[c] && !renderedAhead[lists[c][i + run] - e.voices]) ++run;
      renderVoices(lists[c] + i, run, buffers, e.channelBuffer, n);
      i += run;
    }
    // Nothing non-finite enters the speech or the strip.
    e.nonFiniteSamples += static_cast<uint32_t>(scrubNonFinite(e.channelBuffer, 2 * n));
    // The speech channel's voices only excite the speech.
    if (c == kSpeechChannel) renderFormants(e.speech, e.channelBuffer, n);
    renderChannel(e, c, n);
    updateMeter(e.meterMode, e.channelBuffer, n, e.channelMeters[c]);
  }

  render(e.reverb, e.reverbBus, e.mixBuffer, n);
  renderFromBus(e.globalDelay, e.delayBus, e.mixBuffer, n);
  renderMasterChain(e.masterDcBlocker, e.masterCut, e.masterCompressor, e.mixBuffer, n);
  const int bad = scrubNonFinite(e.mixBuffer, 2 * n);
  if (bad != 0) {
    e.nonFiniteSamples += static_cast<uint32_t>(bad);
    e.masterFault = 1;
  }
  updateMeter(e.meterMode, e.mixBuffer, n, e.mainMeter);
}

}  // namespace

void updateVoice(SynthEngine& e, int v) {
  const int c = e.voiceChannel[v];
  if (c < 0) return;
  float* p = e.voiceParams[v];
  modulate(e, channelPatch(e, c), v, c, 0, kVoiceParamCount, p);
  applyParams(e.voices[v], p);
}

bool sampleRateSupported(int32_t sampleRate) {
  return sampleRate >= kLowestSampleRate && sampleRate <= kHighestSampleRate;
}

bool init(SynthEngine* engine, const uint8_t* patchMap, int32_t sampleRate, uint32_t seed) {
  if (!sampleRateSupported(sampleRate)) return false;
  SynthEngine& e = *engine;
  std::memset(static_cast<void*>(&e), 0, sizeof e);
  e.sampleRate = sampleRate;
  e.rates = sampleRateConstantsFor(sampleRate);
  e.seeds.state = seed;
  setSampleRate(e.speech, static_cast<uint32_t>(sampleRate));
  e.patchMap = patchMap;
  for (int v = 0; v < kVoiceCount; ++v) {
    e.voiceChannel[v] = -1;
    init(e.voices[v], e.rates, e.seeds);
  }
  for (int c = 0; c < kChannelCount; ++c) {
    e.channelControls[c].bytes[7] = 127;
    init(e.channels[c], e.chorusRings[c][0], e.chorusRings[c][1], kChorusMask, e.rates);
  }
  init(e.reverb, e.rates);
  init(e.globalDelay, e.globalDelayLeft, e.globalDelayRight, kDelayMask, e.rates);
  init(e.speech);
  init(e.masterCompressor);
  init(e.masterDcBlocker, e.rates);
  init(e.masterCut);
  return true;
}

void setGlobals(SynthEngine* engine, const uint8_t* globalBlock) {
  SynthEngine& e = *engine;
  for (int i = 0; i < kGlobalParamCount; ++i) e.globalParams[i] = static_cast<float>(globalBlock[i]);
  const float* g = e.globalParams;
  set(e.reverb, g + param::reverbTime);
  set(e.globalDelay, g + param::delayAmount);
  set(e.masterCompressor, g + param::masterCompMode);
  set(e.masterCut, g[param::masterLowCut], g[param::masterHighCut]);
}

void render(SynthEngine* engine, float* output, uint32_t frames, float* rightOutput, bool add) {
  if (frames == 0) return;
  FloatEnvironmentGuard guard;
  SynthEngine& e = *engine;
  const int32_t blockLength = e.rates.blockLength;
  float* out = output;
  float* right = rightOutput;
  while (frames > 0) {
    if (e.blockRemaining == 0) {
      blockTick(e);
      e.blockRemaining = blockLength;
      renderBlock(e);
    }
    const uint32_t n = frames < static_cast<uint32_t>(e.blockRemaining) ? frames
                                                                         : static_cast<uint32_t>(e.blockRemaining);
    const float* src = e.mixBuffer + 2 * (blockLength - e.blockRemaining);
    if (right == nullptr) {
      if (add) {
        for (uint32_t i = 0; i < 2 * n; ++i) out[i] = out[i] + src[i];
      } else {
        std::memcpy(out, src, 2 * n * sizeof(float));
      }
      out += 2 * n;
    } else {
      if (add) {
        for (uint32_t i = 0; i < n; ++i) {
          out[i] = out[i] + src[2 * i];
          right[i] = right[i] + src[2 * i + 1];
        }
      } else {
        for (uint32_t i = 0; i < n; ++i) {
          out[i] = src[2 * i];
          right[i] = src[2 * i + 1];
        }
      }
      out += n;
      right += n;
    }
    frames -= n;
    e.blockRemaining -= static_cast<int32_t>(n);
  }
}

SpeechSynth* speechInstance(SynthEngine* engine) { return &engine->speech; }

void setMeterMode(SynthEngine* engine, int32_t mode) { engine->meterMode = mode; }

void getChannelMeter(const SynthEngine* engine, int channel, float* left, float* right) {
  *left = engine->channelMeters[channel][0];
  *right = engine->channelMeters[channel][1];
}

void getMainMeter(const SynthEngine* engine, float* left, float* right) {
  *left = engine->mainMeter[0];
  *right = engine->mainMeter[1];
}

void getVoiceCounts(const SynthEngine* engine, int32_t counts[kChannelCount + 1]) {
  for (int i = 0; i <= kChannelCount; ++i) counts[i] = 0;
  for (int v = 0; v < kVoiceCount; ++v) {
    const int c = engine->voiceChannel[v];
    if (c < 0) continue;
    ++counts[c];
    ++counts[kChannelCount];
  }
}

void getPrograms(const SynthEngine* engine, int32_t programs[kChannelCount]) {
  for (int c = 0; c < kChannelCount; ++c) programs[c] = engine->channelControls[c].bytes[0];
}

size_t instanceSize() { return sizeof(SynthEngine); }

void getNonFiniteCounts(const SynthEngine* engine, uint32_t* samples, uint32_t* resets) {
  *samples = engine->nonFiniteSamples;
  *resets = engine->nonFiniteResets;
}

int32_t getBlockLength(const SynthEngine* engine) { return engine->rates.blockLength; }

}  // namespace orvo
