// The whole synthesizer in one preallocated record: 64 voices, 16 channel
// strips, the global effects, every ring and block buffer, and the speech
// synthesizer. The engine allocates nothing; the host provides the storage.
#pragma once

#include <cstddef>
#include <cstdint>

#include "synth/effects/bass_boost.h"
#include "synth/effects/compressor.h"
#include "synth/effects/mod_delay.h"
#include "synth/effects/reverb.h"
#include "synth/engine/channel.h"
#include "synth/engine/voice.h"
#include "synth/speech/speech_synth.h"
#include "synth/units/constants.h"
#include "synth/units/dc_blocker.h"

namespace orvo {

// A host's way to run the pieces of a block side by side: `run` calls
// task(arg, i) once for every i in [0, count), on any of its threads, and
// returns when all have returned. It starts them in index order (no task
// before every one of lower index has started), since a task may wait for
// one of a lower index to finish. Each task writes only its own outputs
// and every sum is taken afterwards in its defined order, so the samples are
// the same with any runner, any number of threads, or none.
using EngineTask = void (*)(void* arg, int32_t index);
struct TaskRunner {
  void (*run)(void* context, int32_t count, EngineTask task, void* arg);
  void* context;
};

// Meter modes: peak with a decay per sample, mean square of each block, or
// no meters at all (they read 0) for hosts that never look at them.
inline constexpr int32_t kMeterPeak = 0;
inline constexpr int32_t kMeterMeanSquare = 1;
inline constexpr int32_t kMeterOff = 2;

struct SpanStore;  // span_render.h
struct SpanHooks;  // engine_internal.h

struct ChannelControls {
  uint8_t bytes[8];  // 0: program, 1..7: controllers 1..7
};

struct SynthEngine {
  const uint8_t* patchMap;
  int32_t runningStatus;
  uint32_t noteCounter;
  int32_t sampleRate;
  SampleRateConstants rates;
  SeedSequence seeds;  // the random waves' seeds, from the host's seed
  int32_t voiceChannel[kVoiceCount];
  uint32_t voiceStamp[kVoiceCount];
  int32_t lastVoice[kChannelCount];
  int32_t blockRemaining;
  ChannelControls channelControls[kChannelCount];
  float voiceParams[kVoiceCount][kVoiceParamCount];
  Voice voices[kVoiceCount];
  float channelParams[kChannelCount][kChannelParamCount];
  Channel channels[kChannelCount];
  float globalParams[kGlobalParamCount];
  Reverb reverb;
  ModDelay globalDelay;
  DcBlocker masterDcBlocker;
  Compressor masterCompressor;
  MasterCut masterCut;
  float globalDelayLeft[kDelayRingLength];
  float globalDelayRight[kDelayRingLength];
  float chorusRings[kChannelCount][2][kChorusRingLength];
  // Each channel's strip works on its own buffer, and its voices rendered
  // with it on scratch buffers of their own, so that strips may run side by
  // side.
  float channelBuffers[kChannelCount][maxBlockFrames * 2];
  float voiceScratch[kChannelCount][maxBlockFrames * 2];
  uint32_t stripNonFinite[kChannelCount];
  float reverbBus[maxBlockFrames];
  float delayBus[maxBlockFrames];
  float mixBuffer[maxBlockFrames * 2];
  float auxBusA[maxBlockFrames * 2];
  float auxBusB[maxBlockFrames * 2];
  // The master chain's inputs and output of a block, apart from the buses
  // the strips of the next block fill while it runs.
  float masterMix[maxBlockFrames * 2];
  float masterReverb[maxBlockFrames];
  float masterDelay[maxBlockFrames];
  // Each voice's stereo output of the block, when it is rendered ahead of its
  // channel (one that reads no aux bus).
  float voiceOutputs[kVoiceCount][maxBlockFrames * 2];
  SpeechSynth speech;
  TaskRunner runner;  // run null: every task on the calling thread
  // Rendering over spans (span_render.h): the store, and the span renderer's
  // entry points, both null while none is attached.
  SpanStore* span;
  const SpanHooks* spanHooks;
  int32_t meterMode;
  float channelMeters[kChannelCount][2];
  float mainMeter[2];
  // Non-finite guard: samples set to 0 where the arithmetic gave Inf or NaN,
  // strips and the master chain whose output had any (checked at the next
  // block), and the units reset because their state was no longer finite.
  uint8_t stripFault[kChannelCount];
  int32_t masterFault;
  uint32_t nonFiniteSamples;
  uint32_t nonFiniteResets;
};

// The rates the engine takes: a control block must fit the block buffers,
// and the filters, fixed for 44,100 Hz, stay stable down to half of it.
inline constexpr int32_t kLowestSampleRate = 22050;
inline constexpr int32_t kHighestSampleRate = 96468;  // its block: 280 frames
bool sampleRateSupported(int32_t sampleRate);

// Host operations.
// False, touching nothing, for a rate sampleRateSupported refuses. The seed
// starts the random waves' seeds: the same seed gives the same samples.
bool init(SynthEngine* engine, const uint8_t* patchMap, int32_t sampleRate, uint32_t seed);
void setGlobals(SynthEngine* engine, const uint8_t* globalBlock);
void processEvents(SynthEngine* engine, const uint8_t* events);
// rightOutput null: output receives interleaved frames. add: sum into outputs.
void render(SynthEngine* engine, float* output, uint32_t frames, float* rightOutput, bool add);
SpeechSynth* speechInstance(SynthEngine* engine);

// The runner the blocks are split over (null or run null: none), kept until
// init or the next call.
void setTaskRunner(SynthEngine* engine, const TaskRunner* runner);

// Host queries.
void setMeterMode(SynthEngine* engine, int32_t mode);
void getChannelMeter(const SynthEngine* engine, int channel, float* left, float* right);
void getMainMeter(const SynthEngine* engine, float* left, float* right);
void getVoiceCounts(const SynthEngine* engine, int32_t counts[kChannelCount + 1]);
void getPrograms(const SynthEngine* engine, int32_t programs[kChannelCount]);
size_t instanceSize();
// Samples the guard set to 0 and units it reset since init.
void getNonFiniteCounts(const SynthEngine* engine, uint32_t* samples, uint32_t* resets);
int32_t getBlockLength(const SynthEngine* engine);

}  // namespace orvo
