#include "synth/engine/synth_engine.h"

#include <atomic>
#include <cstring>
#include <thread>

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

// Voices rendered ahead go to tasks of about this many: enough for the lane
// renderer to fill its lanes, few enough to share out.
constexpr int kVoicesPerTask = 8;

// What the tasks of one block share: the voice lists, the split of the voices
// rendered ahead into tasks, and the strips in waves.
// Where the frames of a block go once its master chain has run: interleaved
// into out (right null) or split, added or not.
struct BlockOutput {
  float* out;
  float* right;
  uint32_t frames;
  bool add;
};

struct BlockWork {
  SynthEngine* engine;
  int frames;
  // The previous block's master chain, run as task 0 of the first call
  // (null: none).
  const BlockOutput* pendingMaster;
  int firstVoiceTask;  // 1 with a pending master, else 0
  Voice* lists[kChannelCount][kVoiceCount];  // each channel's voices in index order
  int counts[kChannelCount];
  bool renderedAhead[kVoiceCount];
  Voice* ahead[kVoiceCount];
  float* outputs[kVoiceCount];
  int aheadCount;
  int taskStart[kVoiceCount + 1];  // voice task t: ahead[taskStart[t] .. taskStart[t + 1])
  int voiceTasks;
  // Each channel's last voice task, -1 for none: its strip waits for it and
  // every one before it.
  int lastVoiceTask[kChannelCount];
  std::atomic<int32_t> voiceTasksDone[kVoiceCount];
  // Active channels in order; wave k: channels[waveStart[k] .. waveStart[k + 1]).
  int channels[kChannelCount];
  int waveStart[kChannelCount + 1];
  int waves;
  int wave;  // the wave under way
  // On one thread the strips wait for the wave's channels and run side by
  // side (stripWave); until then each channel's count of mended samples.
  bool stripsTogether;
  int inputNonFinite[kChannelCount];
};

// Runs task(arg, i) for every i in [0, count): on the host's runner when it
// has one and there is more than one task, else here, in turn.
void runTasks(SynthEngine& e, int count, EngineTask task, void* arg) {
  if (e.runner.run == nullptr || count < 2) {
    for (int i = 0; i < count; ++i) task(arg, i);
    return;
  }
  e.runner.run(e.runner.context, count, task, arg);
}

void renderVoiceTask(BlockWork& w, int t) {
  SynthEngine& e = *w.engine;
  // Tasks side by side share no scratch: each voice's output is its own.
  const VoiceBuffers buffers{nullptr, nullptr, e.auxBusA, e.auxBusB};
  const int first = w.taskStart[t];
  renderVoicesApart(w.ahead + first, w.outputs + first, w.taskStart[t + 1] - first, buffers, w.frames);
  w.voiceTasksDone[t].store(1, std::memory_order_release);
}

// Channel c up to the end of its strip, on its own buffer: its voices summed
// in index order (those that read an aux bus rendered here), the speech, the
// strip and the channel's meter.
void renderChannelTask(BlockWork& w, int c) {
  SynthEngine& e = *w.engine;
  const int n = w.frames;
  // The voice tasks started before this one: wait for those that render
  // this channel's voices.
  for (int t = 0; t <= w.lastVoiceTask[c]; ++t) {
    for (int spin = 0; w.voiceTasksDone[t].load(std::memory_order_acquire) == 0; ++spin) {
      if (spin >= 64) std::this_thread::yield();
    }
  }
  float* buf = e.channelBuffers[c];
  float* scratch = e.voiceScratch[c];
  const VoiceBuffers buffers{scratch, scratch + maxBlockFrames, e.auxBusA, e.auxBusB};
  Voice* const* list = w.lists[c];
  const int count = w.counts[c];
  clear(buf, 2 * n);
  // Each sample sums the voices in turn.
  for (int k = 0; k < count;) {
    const int v = static_cast<int>(list[k] - e.voices);
    if (w.renderedAhead[v]) {
      const float* outs[kVoiceCount];
      int m = 0;
      for (; k < count && w.renderedAhead[list[k] - e.voices]; ++k) outs[m++] = e.voiceOutputs[list[k] - e.voices];
      addVoiceOutputs(buf, outs, m, 2 * n);
      continue;
    }
    int run = 1;
    while (k + run < count && !w.renderedAhead[list[k + run] - e.voices]) ++run;
    renderVoices(list + k, run, buffers, buf, n);
    k += run;
  }
  // Nothing non-finite enters the speech or the strip.
  int bad = scrubSamples(buf, 2 * n);
  // The speech channel's voices only excite the speech.
  if (c == kSpeechChannel) renderFormants(e.speech, buf, n);
  if (w.stripsTogether) {
    w.inputNonFinite[c] = bad;
    return;
  }
  bad += renderStrip(e, c, buf, n);
  e.stripNonFinite[c] = static_cast<uint32_t>(bad);
  if (e.meterMode != kMeterOff) updateMeter(e.meterMode, buf, n, e.channelMeters[c]);
}

// The strips of wave k together, then each channel's count and meter.
void stripWave(BlockWork& w, int k) {
  SynthEngine& e = *w.engine;
  const int* list = w.channels + w.waveStart[k];
  const int count = w.waveStart[k + 1] - w.waveStart[k];
  withEngineFloatSettings([&] {
    int bad[kChannelCount];
    renderStrips(e, list, count, w.frames, bad);
    for (int i = 0; i < count; ++i) {
      const int c = list[i];
      e.stripNonFinite[c] = static_cast<uint32_t>(w.inputNonFinite[c] + bad[i]);
      if (e.meterMode != kMeterOff) updateMeter(e.meterMode, e.channelBuffers[c], w.frames, e.channelMeters[c]);
    }
  });
}

// Frames [offset, offset + o.frames) of a block's output.
void copyOut(const float* mix, uint32_t offset, const BlockOutput& o) {
  copyBlockOut(mix, offset, o.out, o.right, o.frames, o.add);
}

// The master chain of the block whose buses were handed over last, then the
// block's first frames out. It touches only the master's units and buffers,
// so it may run beside the next block's voices and strips.
void renderMaster(SynthEngine& e, const BlockOutput& output) {
  renderMasterBlock(e);
  copyOut(e.masterMix, 0, output);
}

// Task i of the first wave: the previous block's master chain, the voice
// tasks, then the wave's strips, which start after them and wait for the
// voices they sum.
void firstWaveTask(void* arg, int32_t i) {
  BlockWork& w = *static_cast<BlockWork*>(arg);
  withEngineFloatSettings([&] {
    if (i < w.firstVoiceTask) {
      renderMaster(*w.engine, *w.pendingMaster);
    } else if (i < w.firstVoiceTask + w.voiceTasks) {
      renderVoiceTask(w, i - w.firstVoiceTask);
    } else {
      renderChannelTask(w, w.channels[i - w.firstVoiceTask - w.voiceTasks]);
    }
  });
}

// Task i of a later wave: a strip.
void waveTask(void* arg, int32_t i) {
  BlockWork& w = *static_cast<BlockWork*>(arg);
  withEngineFloatSettings([&] { renderChannelTask(w, w.channels[w.waveStart[w.wave] + i]); });
}

// Whether channel c reads an aux bus this block: a return, or a voice.
bool readsAux(const BlockWork& w, int c) {
  const Channel& ch = w.engine->channels[c];
  if (ch.auxAReturnGain != 0.0f || ch.auxBReturnGain != 0.0f) return true;
  for (int k = 0; k < w.counts[c]; ++k) {
    if (!w.renderedAhead[w.lists[c][k] - w.engine->voices]) return true;
  }
  return false;
}

bool writesAux(const Channel& ch) { return ch.auxAGain != 0.0f || ch.auxBGain != 0.0f; }

// The voices rendered ahead into tasks, and the last task of each channel.
void splitVoices(BlockWork& w) {
  SynthEngine& e = *w.engine;
  w.voiceTasks = 0;
  w.taskStart[0] = 0;
  // Without a runner one task takes them all; with one, tasks of about
  // kVoicesPerTask voices each, in index order.
  const int tasks = e.runner.run == nullptr ? (w.aheadCount > 0 ? 1 : 0)
                                            : (w.aheadCount + kVoicesPerTask - 1) / kVoicesPerTask;
  for (int t = 1; t <= tasks; ++t) w.taskStart[t] = w.aheadCount * t / tasks;
  w.voiceTasks = tasks;
  for (int c = 0; c < kChannelCount; ++c) w.lastVoiceTask[c] = -1;
  for (int t = 0; t < w.voiceTasks; ++t) {
    w.voiceTasksDone[t].store(0, std::memory_order_relaxed);
    for (int i = w.taskStart[t]; i < w.taskStart[t + 1]; ++i) {
      w.lastVoiceTask[e.voiceChannel[w.ahead[i] - e.voices]] = t;
    }
  }
}

// The strips in waves: a wave ends before a channel that reads an aux bus
// one of the wave's channels writes, so that each strip hears the buses as
// the channels before it left them.
void planWaves(BlockWork& w) {
  SynthEngine& e = *w.engine;
  int active = 0;
  w.waves = 0;
  w.waveStart[0] = 0;
  bool waveWrites = false;
  for (int c = 0; c < kChannelCount; ++c) {
    if (w.counts[c] == 0) {
      // An idle channel runs nothing: its strip, sends and speech stand still.
      e.channelMeters[c][0] = 0.0f;
      e.channelMeters[c][1] = 0.0f;
      continue;
    }
    if (waveWrites && readsAux(w, c)) {
      w.waveStart[++w.waves] = active;
      waveWrites = false;
    }
    w.channels[active++] = c;
    waveWrites = waveWrites || writesAux(e.channels[c]);
  }
  w.waveStart[++w.waves] = active;
}

// The wave's sends into the buses in channel order.
void mixWave(BlockWork& w, int k) {
  SynthEngine& e = *w.engine;
  for (int i = w.waveStart[k]; i < w.waveStart[k + 1]; ++i) e.nonFiniteSamples += e.stripNonFinite[w.channels[i]];
  mixChannels(e, w.channels + w.waveStart[k], w.waveStart[k + 1] - w.waveStart[k], w.frames);
}

// The block's voices and strips, and beside them the previous block's master
// chain (`pending`, null for none); the block's buses then go to the master.
void renderBlock(SynthEngine& e, const BlockOutput* pending) {
  const int n = e.rates.blockLength;
  guardUnits(e);
  clear(e.mixBuffer, 2 * n);
  clear(e.reverbBus, n);
  clear(e.delayBus, n);
  clear(e.auxBusA, 2 * n);
  clear(e.auxBusB, 2 * n);

  BlockWork w;
  w.engine = &e;
  w.frames = n;
  w.pendingMaster = pending;
  w.firstVoiceTask = pending != nullptr ? 1 : 0;
  for (int c = 0; c < kChannelCount; ++c) w.counts[c] = 0;
  for (int v = 0; v < kVoiceCount; ++v) {
    const int c = e.voiceChannel[v];
    if (c >= 0) w.lists[c][w.counts[c]++] = &e.voices[v];
  }
  // Voices are independent up to their channel's strip, except those that
  // read an aux bus, which the strips before their own fill: all others are
  // rendered first, side by side whatever their channel, each into its own
  // output.
  w.aheadCount = 0;
  for (int v = 0; v < kVoiceCount; ++v) {
    w.renderedAhead[v] = e.voiceChannel[v] >= 0 && !readsAuxBus(e.voices[v]);
    if (!w.renderedAhead[v]) continue;
    w.ahead[w.aheadCount] = &e.voices[v];
    w.outputs[w.aheadCount++] = e.voiceOutputs[v];
  }
  splitVoices(w);
  planWaves(w);

  w.stripsTogether = e.runner.run == nullptr;
  w.wave = 0;
  runTasks(e, w.firstVoiceTask + w.voiceTasks + w.waveStart[1], firstWaveTask, &w);
  if (w.stripsTogether) stripWave(w, 0);
  mixWave(w, 0);
  for (w.wave = 1; w.wave < w.waves; ++w.wave) {
    runTasks(e, w.waveStart[w.wave + 1] - w.waveStart[w.wave], waveTask, &w);
    if (w.stripsTogether) stripWave(w, w.wave);
    mixWave(w, w.wave);
  }

  std::memcpy(e.masterMix, e.mixBuffer, 2 * n * sizeof(float));
  std::memcpy(e.masterReverb, e.reverbBus, n * sizeof(float));
  std::memcpy(e.masterDelay, e.delayBus, n * sizeof(float));
}

}  // namespace

void copyBlockOut(const float* mix, uint32_t offset, float* out, float* right, uint32_t frames, bool add) {
  const float* src = mix + 2 * offset;
  const uint32_t n = frames;
  if (right == nullptr) {
    if (add) {
      for (uint32_t i = 0; i < 2 * n; ++i) out[i] = out[i] + src[i];
    } else {
      std::memcpy(out, src, 2 * n * sizeof(float));
    }
  } else if (add) {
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
}

void renderMasterBlock(SynthEngine& e) {
  const int n = e.rates.blockLength;
  guardMasterUnits(e);
  render(e.reverb, e.masterReverb, e.masterMix, n);
  renderFromBus(e.globalDelay, e.masterDelay, e.masterMix, n);
  renderMasterChain(e.masterDcBlocker, e.masterCut, e.masterCompressor, e.masterMix, n);
  const int bad = scrubSamples(e.masterMix, 2 * n);
  if (bad != 0) {
    e.nonFiniteSamples += static_cast<uint32_t>(bad);
    e.masterFault = 1;
  }
  if (e.meterMode != kMeterOff) updateMeter(e.meterMode, e.masterMix, n, e.mainMeter);
}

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
  // The blocks recorded so far render with the settings they were played with.
  if (e.spanHooks != nullptr) e.spanHooks->flush(e);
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
  if (e.spanHooks != nullptr) {
    e.spanHooks->render(e, output, frames, rightOutput, add);
    return;
  }
  const int32_t blockLength = e.rates.blockLength;
  float* out = output;
  float* right = rightOutput;
  // A block's master chain runs beside the next block's voices and strips
  // when this call renders both, else at the end of the call.
  BlockOutput pending{};
  bool masterPending = false;
  while (frames > 0) {
    const bool newBlock = e.blockRemaining == 0;
    if (newBlock) {
      blockTick(e);
      e.blockRemaining = blockLength;
      renderBlock(e, masterPending ? &pending : nullptr);
    }
    const uint32_t n = frames < static_cast<uint32_t>(e.blockRemaining) ? frames
                                                                         : static_cast<uint32_t>(e.blockRemaining);
    const BlockOutput here{out, right, n, add};
    if (newBlock) {
      pending = here;
      masterPending = true;
    } else {
      // The rest of a block whose master chain ran in an earlier call.
      copyOut(e.masterMix, static_cast<uint32_t>(blockLength - e.blockRemaining), here);
    }
    out += right == nullptr ? 2 * n : n;
    if (right != nullptr) right += n;
    frames -= n;
    e.blockRemaining -= static_cast<int32_t>(n);
  }
  if (masterPending) renderMaster(e, pending);
}

SpeechSynth* speechInstance(SynthEngine* engine) { return &engine->speech; }

void setTaskRunner(SynthEngine* engine, const TaskRunner* runner) {
  engine->runner = runner != nullptr ? *runner : TaskRunner{nullptr, nullptr};
}

void setMeterMode(SynthEngine* engine, int32_t mode) {
  engine->meterMode = mode;
  if (mode != kMeterOff) return;
  for (float* m : engine->channelMeters) m[0] = m[1] = 0.0f;
  engine->mainMeter[0] = engine->mainMeter[1] = 0.0f;
}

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
