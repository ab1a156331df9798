// Rendering over spans of many blocks, for hosts that render faster than
// real time. The control step of a block (modulation, envelopes and LFOs,
// voice allocation and freeing, channel parameters, the speech sequencer's
// input) depends on no sample, so the engine runs it ahead, block after block,
// as the host's render calls come, keeping what each block's render needs: a
// record of every voice in use and the channels' parameters. The samples follow
// at a flush: each group of voices over the span in tasks of its own, each
// channel's strip over the span, and the master chain behind them, a few
// blocks at a time, with every sum in its defined order, so that the samples
// are those of the block-by-block render, bit for bit.
//
// While a span store is attached, render calls only record where their
// frames go; they are written by the next flush (made by the engine itself
// when the store is full, and by the host before it reads them). The host
// makes no other calls meanwhile than processEvents, render and flushSpan.
#pragma once

#include <atomic>
#include <cstdint>

#include "synth/engine/synth_engine.h"

namespace orvo {

// Blocks a span holds, and the blocks the master chain and the strips take
// at a time (a stage of the pipeline). A flush fills the pipeline and drains
// it, with takers idle at both ends: the more stages a span has, the less
// that weighs. Against 32 blocks, paired runs of the compiled-in tune on a
// loaded machine gave 0.81 to 1.01 of the time on 15 threads, 0.90 on 8;
// 128 blocks gave 0.98 of 64's, for 25 MiB more. Since spans overlap, the
// ends weigh less than the cost of a task: stages of 8 blocks against 4
// took 0.97 of the time (0.94-0.96 of the processor time) on 15 cores and
// 8 threads, 0.96 on 4 threads.
inline constexpr int kSpanBlocks = 64;
inline constexpr int kSpanStageBlocks = 8;
// The first and last stages are shorter, so that the pipeline fills and
// drains in less time.
inline constexpr int kSpanEdgeStages[] = {1, 1, 2};
inline constexpr int kSpanEdges = sizeof kSpanEdgeStages / sizeof kSpanEdgeStages[0];
inline constexpr int kSpanEdgeBlocks = [] {
  int n = 0;
  for (int b : kSpanEdgeStages) n += b;
  return n;
}();
inline constexpr int kSpanStages = 2 * kSpanEdges + (kSpanBlocks - 2 * kSpanEdgeBlocks) / kSpanStageBlocks;
static_assert((kSpanBlocks - 2 * kSpanEdgeBlocks) % kSpanStageBlocks == 0);
// The first block of each stage, and the span's end.
inline constexpr auto kSpanStageStarts = [] {
  struct Starts {
    int at[kSpanStages + 1];
  } s{};
  int block = 0;
  for (int j = 0; j < kSpanStages; ++j) {
    s.at[j] = block;
    if (j < kSpanEdges) {
      block += kSpanEdgeStages[j];
    } else if (j >= kSpanStages - kSpanEdges) {
      block += kSpanEdgeStages[kSpanStages - 1 - j];
    } else {
      block += kSpanStageBlocks;
    }
  }
  s.at[kSpanStages] = block;
  return s;
}();
static_assert(kSpanStageStarts.at[kSpanStages] == kSpanBlocks);
// Render calls' pieces and speech events a span records before it must be
// flushed.
inline constexpr int kSpanRequests = 16 * kSpanBlocks;
inline constexpr int kSpanSpeechEvents = 16 * kSpanBlocks;
// Voices in use in each block of a group's sources (or of its whole voice
// path, on few threads), about, or more to keep to so many groups. Measured
// when a group's task rendered its whole voice path: in paired renders of
// the compiled-in tune on 15 cores and 8 threads, groups of 2 (up to 8)
// took 0.91 of the time of groups of 3 (up to 4), which took 0.94 of groups
// of 6; groups of 1 or up to 16 groups were slower. On 4 cores and threads,
// groups of 2 took about 1.1 of the time of groups of 3 or 6. A runner of at
// most kSpanFewThreads threads gets groups of 6 of the whole voice path: on
// 2 threads the path in parts took 1.04-1.05 of the time (medians of paired
// renders), on 4 threads 0.91-0.96.
inline constexpr int kSpanVoicesPerGroup = 2;
inline constexpr int kSpanGroupsWide = 8;
inline constexpr int kSpanFewThreads = 2;
inline constexpr int kSpanFewVoicesPerGroup = 6;
inline constexpr int kSpanFewGroupsWide = 4;
inline constexpr int kSpanGroups = kVoiceCount;
// The three parts of the voice path (VoicePart) over a stage, each in
// groups of its own, tasks of their own on copies of the voices: the
// sources of a stage run beside the filters of the stage before and the
// output stage of the one before that, so the longest chain is the slowest
// part's, not the three's. The filters and the output stage are
// latency-bound recursions: in wide groups their lanes fill, and a group
// of ladders takes hardly longer than one ladder alone (the sources are
// one voice after another, and stay in small groups). In a timed build of
// the compiled-in tune on 15 cores this took the voices' work from about
// 3.0 to 1.8 s and the longest chains, added over the spans, from about
// 0.72 to 0.60 s. Not for a runner of kSpanFewThreads or fewer.
inline constexpr int kSpanVoiceParts = 3;
// Voices in use in each block of a group of the filters (ladders apart
// from the others) or of the output stage, about. 4 or 16 for the filters
// (16 and 64 for the output stage) were no faster.
inline constexpr int kSpanFilterVoicesPerGroup = 8;
inline constexpr int kSpanOutputVoicesPerGroup = 16;
// The master's work over a stage in tasks of their own (MasterPart), each
// after the same task of the stage before, so that the mix of a stage runs
// beside the reverb and the delay of the stage before and the master chain
// of the one before that.
inline constexpr int kSpanMasterParts = 4;
inline constexpr int kSpanTasks = kSpanStages * (kSpanVoiceParts * kSpanGroups + kChannelCount + kSpanMasterParts);
// Takers of the tasks handed to the host's runner: at least its threads.
inline constexpr int kSpanTakers = 256;

// Frames [offset, offset + frames) of a block of the span go to out (and
// right), added or not.
struct SpanRequest {
  int32_t block;
  int32_t offset;
  int32_t frames;
  bool add;
  float* out;
  float* right;
};

// A call to the speech synthesizer's input, before the block's control step.
struct SpanSpeechEvent {
  int32_t block;
  int32_t kind;  // 0 note on, 1 note off, 2 controller
  int32_t number;
  int32_t value;
};

// What a voice's render of a block needs from the control step: its
// modulated parameters (applyRenderParams), its key and its gain ramp, and
// the units whose running state events reset before the block (kTake*).
struct SpanVoice {
  float params[kVoiceParamCount];  // only when `fresh`: else those of the voice's last record
  int32_t note;
  float gain;
  float gainStep;
  uint8_t take;
  bool fresh;
  bool readsAux;  // paramsReadAuxBus
};

// The channel gains a block's mix needs.
struct SpanGains {
  float volume;
  float reverb;
  float delay;
  float auxA;
  float auxB;
};

// What the control step records of a span's blocks.
struct SpanRecord {
  int32_t blocks;  // blocks recorded
  int32_t requestCount;
  int32_t speechCount;
  int8_t voiceChannel[kSpanBlocks][kVoiceCount];  // -1: not rendered in the block
  SpanVoice voices[kSpanBlocks][kVoiceCount];     // each voice in use, as its block renders it
  // A channel's parameters, recorded only where they changed (`fresh`).
  float channelParams[kSpanBlocks][kChannelCount][kChannelParamCount];
  bool channelFresh[kSpanBlocks][kChannelCount];
  bool returnsAux[kSpanBlocks][kChannelCount];  // the channel's aux return is up
  SpanRequest requests[kSpanRequests];
  SpanSpeechEvent speech[kSpanSpeechEvents];
};

// Where a span's run is.
inline constexpr int32_t kSpanOpen = 0;      // free
inline constexpr int32_t kSpanClosed = 1;    // closed, not rendered yet
inline constexpr int32_t kSpanRendered = 2;  // rendered, its counts not taken yet

// The groups of one part of the voice path over a span, and where their
// tasks are in a stage.
struct SpanPart {
  int groups;
  int base;  // the index of group 0's task in its stage
  int first[kSpanGroups + 1];  // group g: members[first[g] .. first[g + 1])
  int8_t members[kVoiceCount];
  int8_t groupOf[kVoiceCount];  // -1: in none
  uint64_t needs[kSpanGroups];  // the groups of the part before that hold its voices
  uint64_t before[kSpanGroups];  // the groups of the span before that hold its voices
};

struct SpanStore;

// A span's render: the plan, the progress of its tasks, and each block's
// outputs.
struct SpanRun {
  SynthEngine* engine;
  SpanStore* store;
  const SpanRecord* rec;  // the span rendered
  // The span rendering before it, whose last stage its first stage follows
  // (null: none), and the span closed after it, whose tasks its takers take
  // too once they are linked.
  std::atomic<SpanRun*> before;
  std::atomic<SpanRun*> after;
  // Where the tasks of the last stage of `before` are: each part's group
  // 0, and strip 0, followed by the master's parts.
  int32_t beforeVoices[kSpanVoiceParts];
  int32_t beforeStrips;
  int32_t beforeReader;  // its last task that read an aux bus (-1: none)
  int frames;
  int parts;       // tasks of a group in a stage
  int voiceTasks;  // tasks of a stage's groups: each part of each group, in part order
  int perStage;    // tasks of a stage: groups, strips, master
  int stages;      // stages holding recorded blocks
  int count;       // tasks in all
  SpanPart part[kSpanVoiceParts];
  int8_t groupOf[kVoiceCount];  // -1: rendered with its channel's strip
  uint64_t stripNeeds[kSpanStages][kChannelCount];  // the groups whose voices a strip sums
  // Channels that read an aux bus in a stage (an aux return, or a voice
  // rendered with its strip), and the task of the last reader in this stage
  // or one before (-1: none).
  uint16_t readers[kSpanStages];
  int32_t lastReader[kSpanStages];
  uint64_t usedVoices;  // voice v in use in a block: bit v
  int32_t reverbStop[kSpanStages];  // see SpanStore::reverbFinite
  int32_t delayStop[kSpanStages];
  int32_t requestCursor;
  uint32_t badSamples[kChannelCount + 1];
  uint32_t resets[kSpanTasks];
  std::atomic<int32_t> done[kSpanTasks];
  std::atomic<int32_t> claimed[kSpanTasks];
  std::atomic<int32_t> taken;
  std::atomic<int32_t> finishedTasks;
  std::atomic<int32_t> lowest;  // every task below it is done
  // Takers looking at the run: a run is planned again only once none does.
  std::atomic<int32_t> users;
  // Where the run is (kSpanOpen: free), and its counts of samples and units
  // the guard mended, made by the taker that finishes its last task.
  std::atomic<int32_t> state;
  uint32_t order;  // closed as the store's order-th span
  uint32_t samples;
  uint32_t resetCount;

  float voiceOutputs[kSpanBlocks][kVoiceCount][maxBlockFrames * 2];
  float stripOutputs[kSpanBlocks][kChannelCount][maxBlockFrames * 2];
  SpanGains gains[kSpanBlocks][kChannelCount];
  bool stripActive[kSpanBlocks][kChannelCount];
  // The master's: each block's mix of the strips and its reverb and delay
  // buses, and what the reverb and the delay give of it, apart.
  float masterInputs[kSpanBlocks][maxBlockFrames * 2];
  float reverbBuses[kSpanBlocks][maxBlockFrames];
  float delayBuses[kSpanBlocks][maxBlockFrames];
  float reverbOutputs[kSpanBlocks][maxBlockFrames * 2];
  float delayOutputs[kSpanBlocks][maxBlockFrames * 2];
};

// Everything a span needs, allocated by the host before it plays.
struct SpanStore {
  // Setting: the threads of the engine's runner, for the size of the voice
  // groups (0: many).
  int32_t threads;
  // Two records: the one the control step fills, and the span closed before
  // it, which may render meanwhile (closeSpan), each with its run (runs).
  SpanRecord records[2];
  int32_t recording;  // the record the control step fills
  // The control step's own: the units events reset since the voice was last
  // recorded, and what each voice and channel was last recorded with (none
  // since the store was attached: `recorded` false).
  uint8_t pendingTake[kVoiceCount];
  float lastVoiceParams[kVoiceCount][kVoiceParamCount];
  int32_t lastNote[kVoiceCount];
  bool lastReadsAux[kVoiceCount];
  bool recorded[kVoiceCount];
  float lastChannelParams[kChannelCount][kChannelParamCount];
  bool channelRecorded;

  // The render's own: the voices' running state, and each block's outputs.
  // A voice whose parts render apart (`apart`) keeps the state of its
  // sources in renderVoices, of its filters and distortion in
  // partVoices[0] and of its output stage in partVoices[1]; the units a
  // copy does not render are kept reset there. Else renderVoices holds it
  // all.
  Voice renderVoices[kVoiceCount];
  Voice partVoices[kSpanVoiceParts - 1][kVoiceCount];
  bool apart[kVoiceCount];
  float voiceScratch[kChannelCount][maxBlockFrames * 2];
  // The guard resets the reverb or the delay at a block only when its state
  // is not finite after the block before, and the master chain's output of
  // that block had to be mended, which the chain's task knows only later.
  // While the unit's state is finite (`finite`, kept by its task) its task
  // renders ahead; from the first block after which it is not, the chain's
  // task renders the rest of the stage (stop: that block, or the stage's
  // end), and the unit's next task comes after it.
  bool reverbFinite;
  bool delayFinite;

  // The render of each record: a span closed while the one before it still
  // renders starts beside that one's last stages.
  SpanRun runs[2];
  uint32_t closedCount;
  std::atomic<int32_t> runnerBusy;  // the runner takes one call at a time
  // Takers waiting for a task to finish, and the tasks finished, of any run.
  std::atomic<int32_t> finished;
  std::atomic<int32_t> sleepers;
  // The taker that keeps each part of the master's work (MasterPart; 0:
  // none), so that the reverb's, the delay's and the master chain's state
  // stays on one core: another taker takes such a task only once it has
  // found nothing else to do for a while. Takers are numbered as they
  // start (takerCount).
  std::atomic<int32_t> masterTaker[kSpanMasterParts];
  std::atomic<int32_t> takerCount;
};

// Attaches the store (null: flushes, then detaches). It may be attached and
// detached at any block; init detaches it.
void setSpanStore(SynthEngine* engine, SpanStore* store);
// Renders every block recorded and writes every frame asked for so far.
void flushSpan(SynthEngine* engine);
// Closes the span recorded so far at the end of its last block, so that
// renderClosedSpan may render it on another thread while this one goes on
// with processEvents and render, which record the next span. False when
// there is nothing to render afterwards: no block recorded, or the last
// block's frames are not all asked for yet, in which case the span is
// flushed here. The closed span's frames are written once it is rendered.
// closeSpan waits for the span closed before it, so that when it returns true
// every frame but those of the span it closed is written; flushSpan and
// every call that flushes wait for every span closed. Each takes their
// tasks meanwhile.
bool closeSpan(SynthEngine* engine);
// Takes the tasks of the spans closed, if any, until every one is taken (on
// any one thread at a time, beside the engine's other calls but
// setSpanStore): a span closed while the one before it renders starts beside
// that one's last stages. A call may come after its span is rendered (the
// waiting calls take tasks too), and then finds nothing to do. It is given
// the store attached, not the engine: a system reset among the events
// re-initialises the engine while the store stays attached.
void renderClosedSpan(SpanStore* store);

// Running state of a voice that events reset, by unit.
inline constexpr uint8_t kTakePhases = 1;
inline constexpr uint8_t kTakeOscillators = 2;
inline constexpr uint8_t kTakeFilters = 4;
inline constexpr uint8_t kTakeDistortion = 8;
inline constexpr uint8_t kTakeDcBlocker = 16;
inline constexpr uint8_t kTakeAll = 31;

}  // namespace orvo
