// The span renderer: the control step run ahead and recorded, then the
// samples of the recorded blocks in a pipeline of tasks:
//   voices   V(g, p, j): part p of group g's voices over stage j (after
//            V(g, p, j - 1) and V(g, p - 1, j)), on the copies of part p;
//   strips   S(c, j): channel c's strip over stage j (after S(c, j - 1) and
//            the groups whose voices it sums); while an aux bus is in use, a
//            strip that reads one comes after every strip before it in the
//            stage and after the last reader of the stages before, so that
//            one reader at a time has the engine's buses, which it fills
//            with the sends before it, in channel order;
//   master   M(p, j): part p of the master's work over stage j (after
//            M(p, j - 1)): the mix of the stage's strips and the buses
//            (after the strips), the reverb and the delay, each on a bus
//            of its own and into an output of its own (after the mix), and
//            the master chain on their sum and the frames out (after the
//            reverb and the delay).
// Each task writes only its own outputs; the voices' running state lives in
// the renderer's own copies, the strips', the speech's and the master's in
// the engine, which the control step leaves alone while a store is attached.
// A span closed while the one before it renders (each record has a run of
// its own: its plan, its tasks' progress and its outputs) starts beside that
// one's last stages: a task of its first stage comes after the same task of
// the last stage there (a group after the groups that hold its voices, a
// reader of the aux buses after the last reader, the reverb and the delay
// after the chain), and the takers of a span go on to the span after it.
#include "synth/engine/span_render.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <thread>

#include "synth/effects/mod_delay.h"
#include "synth/effects/reverb.h"
#include "synth/engine/engine_internal.h"
#include "synth/engine/master_chain.h"
#include "synth/engine/patch.h"
#include "synth/units/numeric.h"

namespace orvo {

namespace {

// A taker that finds no task spins so long, then sleeps until one finishes;
// it reads the clock once every so many looks.
constexpr auto kSpanSpinTime = std::chrono::microseconds(50);
constexpr int kSpanIdleScansPerClockRead = 8;

// ---- the voices' running state -------------------------------------------

void keepFilterState(Filter& to, const Filter& from) {
  to.low = from.low;
  to.band = from.band;
  to.ladderInput = from.ladderInput;
  to.stage1 = from.stage1;
  to.stage2 = from.stage2;
  to.stage3 = from.stage3;
  to.stage4 = from.stage4;
  to.stride = from.stride;
}

// The running state the render advances, from `from` into `to`, but for the
// units in `take`, whose state events have set since.
void keepRunningState(Voice& to, const Voice& from, uint8_t take) {
  for (int i = 0; i < kOscillatorsPerVoice; ++i) {
    Oscillator& o = to.osc[i];
    const Oscillator& f = from.osc[i];
    if ((take & (kTakePhases | kTakeOscillators)) == 0) o.phase = f.phase;
    if ((take & kTakeOscillators) == 0) {
      o.noiseSeed = f.noiseSeed;
      o.noiseLow = f.noiseLow;
      o.noiseBand = f.noiseBand;
    }
  }
  if ((take & kTakeFilters) == 0) {
    keepFilterState(to.filter[0], from.filter[0]);
    keepFilterState(to.filter[1], from.filter[1]);
  }
  if ((take & kTakeDistortion) == 0) {
    Distortion& d = to.distortion;
    d.holdPhase = from.distortion.holdPhase;
    d.heldLeft = from.distortion.heldLeft;
    d.heldRight = from.distortion.heldRight;
    keepFilterState(d.filterLeft, from.distortion.filterLeft);
    keepFilterState(d.filterRight, from.distortion.filterRight);
  }
  if ((take & kTakeDcBlocker) == 0) {
    DcBlocker& dc = to.dcBlocker;
    dc.lastInputLeft = from.dcBlocker.lastInputLeft;
    dc.lastOutputLeft = from.dcBlocker.lastOutputLeft;
    dc.lastInputRight = from.dcBlocker.lastInputRight;
    dc.lastOutputRight = from.dcBlocker.lastOutputRight;
  }
}

// Resets the running state of the units in `take`.
void takeUnits(Voice& r, uint8_t take) {
  if (take == 0) return;
  for (int i = 0; i < kOscillatorsPerVoice; ++i) {
    if ((take & kTakeOscillators) != 0) {
      reset(r.osc[i], i);
    } else if ((take & kTakePhases) != 0) {
      r.osc[i].phase = 0;
    }
  }
  if ((take & kTakeFilters) != 0) {
    reset(r.filter[0]);
    reset(r.filter[1]);
  }
  if ((take & kTakeDistortion) != 0) reset(r.distortion);
  if ((take & kTakeDcBlocker) != 0) reset(r.dcBlocker);
}

// The units of each part of the voice path (VoicePart).
constexpr uint8_t kPartUnits[kSpanVoiceParts] = {kTakePhases | kTakeOscillators, kTakeFilters | kTakeDistortion,
                                                 kTakeDcBlocker};

// The copy of voice v that renders `part`.
Voice& partVoice(SpanStore& s, int part, int v) { return part == 0 ? s.renderVoices[v] : s.partVoices[part - 1][v]; }

// Voice v's running state from renderVoices into the copies of its parts,
// each keeping its own units only (reset elsewhere, which the guard then
// finds finite and leaves alone).
void splitVoice(SpanStore& s, int v) {
  for (int p = 1; p < kSpanVoiceParts; ++p) partVoice(s, p, v) = s.renderVoices[v];
  for (int p = 0; p < kSpanVoiceParts; ++p) takeUnits(partVoice(s, p, v), kTakeAll & ~kPartUnits[p]);
  s.apart[v] = true;
}

// Voice v's running state whole in renderVoices again.
void joinVoice(SpanStore& s, int v) {
  for (int p = 1; p < kSpanVoiceParts; ++p) {
    keepRunningState(s.renderVoices[v], partVoice(s, p, v), kTakeAll & ~kPartUnits[p]);
  }
  s.apart[v] = false;
}

// Voice r as block k renders it: its running state, reset where events
// reset it, and the block's settings.
Voice& prepareVoice(Voice& r, const SpanVoice& sv, uint32_t& resets) {
  takeUnits(r, sv.take);
  r.note = sv.note;
  r.gain = sv.gain;
  r.gainStep = sv.gainStep;
  // The settings are a function of the parameters and the key alone.
  if (sv.fresh) applyRenderParams(r, sv.params);
  resets += mendVoice(r);
  return r;
}

void clear(float* p, int n) {
  for (int i = 0; i < n; ++i) p[i] = 0.0f;
}

// ---- the control step, recorded ------------------------------------------

// The block tick of the next block: what the block-by-block render does
// before each block, but for the settings only the render reads, which the
// voices' and strips' tasks make, and the speech step, which the speech
// channel's strip task makes; the gain ramps are followed here as the
// render will make them.
void recordBlock(SynthEngine& e, SpanStore& s) {
  SpanRecord& d = s.records[s.recording];
  const int k = d.blocks;
  const int n = e.rates.blockLength;
  for (int v = 0; v < kVoiceCount; ++v) {
    const int c = e.voiceChannel[v];
    if (c < 0) continue;
    // The settings only the render reads are made by the render's tasks.
    float* p = e.voiceParams[v];
    modulate(e, channelPatch(e, c), v, c, 0, kVoiceParamCount, p);
    applyControlParams(e.voices[v], p);
    tick(e.voices[v]);
    if (e.voices[v].env[0].state == EnvelopeState::Off) e.voiceChannel[v] = -1;
  }
  for (int c = 0; c < kChannelCount; ++c) {
    float* q = e.channelParams[c];
    modulate(e, channelPatch(e, c), e.lastVoice[c], c, kFirstChannelDestination, kChannelParamCount, q);
    // The return's gain is the parameter scaled: zero with it.
    d.returnsAux[k][c] = q[param::auxAReturn] != 0.0f || q[param::auxBReturn] != 0.0f;
    // Applying the same parameters again changes nothing (channel.h).
    const bool fresh = !s.channelRecorded || std::memcmp(q, s.lastChannelParams[c], sizeof s.lastChannelParams[c]) != 0;
    d.channelFresh[k][c] = fresh;
    if (!fresh) continue;
    std::memcpy(d.channelParams[k][c], q, sizeof d.channelParams[k][c]);
    std::memcpy(s.lastChannelParams[c], q, sizeof s.lastChannelParams[c]);
  }
  s.channelRecorded = true;
  // The ramps of the voices in use, side by side: g += step once a frame,
  // as the render's output stage steps each voice's gain.
  alignas(64) float gain[kVoiceCount];
  alignas(64) float step[kVoiceCount];
  int index[kVoiceCount];
  int count = 0;
  for (int v = 0; v < kVoiceCount; ++v) {
    const int c = e.voiceChannel[v];
    d.voiceChannel[k][v] = static_cast<int8_t>(c);
    if (c < 0) continue;
    Voice& voice = e.voices[v];
    if (!isFinite(voice.gain)) {
      voice.gain = 0.0f;
      ++e.nonFiniteResets;
    }
    SpanVoice& sv = d.voices[k][v];
    const float* p = e.voiceParams[v];
    sv.fresh = !s.recorded[v] || voice.note != s.lastNote[v] ||
               std::memcmp(p, s.lastVoiceParams[v], sizeof s.lastVoiceParams[v]) != 0;
    if (sv.fresh) {
      std::memcpy(sv.params, p, sizeof sv.params);
      std::memcpy(s.lastVoiceParams[v], p, sizeof s.lastVoiceParams[v]);
      s.lastNote[v] = voice.note;
      s.lastReadsAux[v] = paramsReadAuxBus(p);
      s.recorded[v] = true;
    }
    sv.readsAux = s.lastReadsAux[v];
    sv.note = voice.note;
    sv.gain = voice.gain;
    sv.gainStep = voice.gainStep;
    sv.take = s.pendingTake[v];
    s.pendingTake[v] = 0;
    gain[count] = voice.gain;
    step[count] = voice.gainStep;
    index[count++] = v;
  }
  const int lanes = (count + 7) & ~7;
  for (int i = count; i < lanes; ++i) gain[i] = step[i] = 0.0f;
  for (int f = 0; f < n; ++f) {
    for (int i = 0; i < lanes; ++i) gain[i] = gain[i] + step[i];
  }
  for (int i = 0; i < count; ++i) e.voices[index[i]].gain = gain[i];
  d.blocks = k + 1;
}

// ---- the flush's tasks ------------------------------------------------------

using SpanWork = SpanRun;

int firstBlock(int stage) { return kSpanStageStarts.at[stage]; }

int endBlock(const SpanRecord& d, int stage) {
  const int end = kSpanStageStarts.at[stage + 1];
  return end < d.blocks ? end : d.blocks;
}

// Group g's voices over stage j: the whole voice path (w.parts 1), or
// one part of it.
void voiceTask(SpanWork& w, int part, int g, int j, uint32_t& resets) {
  SynthEngine& e = *w.engine;
  SpanStore& s = *w.store;
  const SpanRecord& d = *w.rec;
  const VoiceBuffers buffers{nullptr, nullptr, e.auxBusA, e.auxBusB};
  for (int k = firstBlock(j); k < endBlock(d, j); ++k) {
    Voice* voices[kVoiceCount];
    float* outputs[kVoiceCount];
    int count = 0;
    const SpanPart& pp = w.part[part];
    for (int i = pp.first[g]; i < pp.first[g + 1]; ++i) {
      const int v = pp.members[i];
      if (d.voiceChannel[k][v] < 0) continue;
      voices[count] = &prepareVoice(partVoice(s, part, v), d.voices[k][v], resets);
      outputs[count++] = w.voiceOutputs[k][v];
    }
    if (w.parts == 1) {
      renderVoicesApart(voices, outputs, count, buffers, w.frames);
    } else {
      renderVoicesApartPart(voices, outputs, count, buffers, w.frames, static_cast<VoicePart>(part));
    }
  }
}

void applySpeechEvent(SpeechSynth& speech, const SpanSpeechEvent& ev) {
  if (ev.kind == 0) {
    noteOn(speech);
  } else if (ev.kind == 1) {
    noteOff(speech);
  } else {
    controller(speech, ev.number, ev.value);
  }
}

// The speech's input of block k and its step; then the strip's settings of
// the block and the guard, as the block tick and the guard make them.
void stripControl(SynthEngine& e, const SpanRecord& d, int c, int k, int& speechCursor, uint32_t& resets) {
  if (d.channelFresh[k][c]) applyParams(e.channels[c], d.channelParams[k][c]);
  if (c == kSpeechChannel) {
    for (; speechCursor < d.speechCount && d.speech[speechCursor].block == k; ++speechCursor) {
      applySpeechEvent(e.speech, d.speech[speechCursor]);
    }
    stepSequencer(e.speech);
  }
  if (e.stripFault[c] != 0) {
    e.stripFault[c] = 0;
    resets += mendStrip(e, c);
  }
}

// Channel c of block k up to the end of its strip (false: idle), its voices
// summed in index order; those of no group are rendered here.
bool stripBlock(SynthEngine& e, SpanWork& w, int c, int k, uint32_t& resets) {
  SpanStore& s = *w.store;
  const SpanRecord& d = *w.rec;
  const int n = w.frames;
  float* buf = w.stripOutputs[k][c];
  bool active = false;
  for (int v = 0; v < kVoiceCount; ++v) {
    if (d.voiceChannel[k][v] != c) continue;
    if (!active) clear(buf, 2 * n);
    active = true;
    if (w.groupOf[v] >= 0) {
      const float* out = w.voiceOutputs[k][v];
      for (int i = 0; i < 2 * n; ++i) buf[i] = buf[i] + out[i];
    } else {
      Voice* voice = &prepareVoice(s.renderVoices[v], d.voices[k][v], resets);
      float* scratch = s.voiceScratch[c];
      const VoiceBuffers buffers{scratch, scratch + maxBlockFrames, e.auxBusA, e.auxBusB};
      renderVoices(&voice, 1, buffers, buf, n);
    }
  }
  if (!active) {
    // An idle channel runs nothing: its strip, sends and speech stand still.
    e.channelMeters[c][0] = 0.0f;
    e.channelMeters[c][1] = 0.0f;
    return false;
  }
  int bad = scrubNonFinite(buf, 2 * n);
  if (c == kSpeechChannel) renderFormants(e.speech, buf, n);
  bad += renderStrip(e, c, buf, n);
  w.badSamples[c] += static_cast<uint32_t>(bad);
  if (e.meterMode != kMeterOff) updateMeter(e.meterMode, buf, n, e.channelMeters[c]);
  const Channel& ch = e.channels[c];
  w.gains[k][c] = SpanGains{ch.volume, ch.reverbGain, ch.delayGain, ch.auxAGain, ch.auxBGain};
  return true;
}

inline void mixInto(float* dst, const float* src, float gain, int n) {
  for (int i = 0; i < n; ++i) dst[i] = dst[i] + src[i] * gain;
}

// The aux buses of block k as channel c's strip reads them: the sends of
// the channels before it, in channel order, as the block-by-block render
// leaves them when c's wave starts.
void fillAuxBuses(SynthEngine& e, const SpanWork& w, int c, int k, int n) {
  clear(e.auxBusA, 2 * n);
  clear(e.auxBusB, 2 * n);
  for (int d = 0; d < c; ++d) {
    if (!w.stripActive[k][d]) continue;
    const SpanGains& gains = w.gains[k][d];
    const float* buf = w.stripOutputs[k][d];
    if (gains.auxA != 0.0f) mixInto(e.auxBusA, buf, gains.auxA, 2 * n);
    if (gains.auxB != 0.0f) mixInto(e.auxBusB, buf, gains.auxB, 2 * n);
  }
}

void stripTask(SpanWork& w, int c, int j, uint32_t& resets) {
  SynthEngine& e = *w.engine;
  const SpanRecord& d = *w.rec;
  int speechCursor = 0;
  if (c == kSpeechChannel) {
    while (speechCursor < d.speechCount && d.speech[speechCursor].block < firstBlock(j)) ++speechCursor;
  }
  const bool reads = ((w.readers[j] >> c) & 1u) != 0;
  for (int k = firstBlock(j); k < endBlock(d, j); ++k) {
    stripControl(e, d, c, k, speechCursor, resets);
    if (reads) fillAuxBuses(e, w, c, k, w.frames);
    w.stripActive[k][c] = stripBlock(e, w, c, k, resets);
  }
}

// The master's parts over a stage, in task order.
enum class MasterPart { Mix, Reverb, Delay, Chain };

// The strips' outputs of stage j's blocks into each block's mix and its
// reverb and delay buses, in channel order.
void mixTask(SpanWork& w, int j) {
  const SpanRecord& d = *w.rec;
  const int n = w.frames;
  for (int k = firstBlock(j); k < endBlock(d, j); ++k) {
    float* mix = w.masterInputs[k];
    float* reverb = w.reverbBuses[k];
    float* delay = w.delayBuses[k];
    clear(mix, 2 * n);
    clear(reverb, n);
    clear(delay, n);
    StripMix strips[kChannelCount];
    int count = 0;
    for (int c = 0; c < kChannelCount; ++c) {
      if (!w.stripActive[k][c]) continue;
      const SpanGains& g = w.gains[k][c];
      strips[count++] = {w.stripOutputs[k][c], g.volume, g.reverb, g.delay};
    }
    mixStrips(strips, count, mix, reverb, delay, n);
  }
}

// -0 + x is x for every x, so a unit that adds its output to a buffer of
// -0 writes its output there, bit for bit.
void clearToAdd(float* p, int n) {
  for (int i = 0; i < n; ++i) p[i] = -0.0f;
}

void renderReverb(SynthEngine& e, SpanWork& w, int k, int n) {
  clearToAdd(w.reverbOutputs[k], 2 * n);
  render(e.reverb, w.reverbBuses[k], w.reverbOutputs[k], n);
}

void renderDelay(SynthEngine& e, SpanWork& w, int k, int n) {
  clearToAdd(w.delayOutputs[k], 2 * n);
  renderFromBus(e.globalDelay, w.delayBuses[k], w.delayOutputs[k], n);
}

// The reverb or the delay over stage j, while its state is finite (the
// guard would leave it alone); the chain's task renders the rest.
template <class Unit, class Render>
void masterUnitTask(SpanWork& w, int j, Unit& unit, bool& finite, int32_t* stop, Render renderBlock) {
  const SpanRecord& d = *w.rec;
  const int n = w.frames;
  if (j == 0 || !finite) finite = stateFinite(unit);
  int k = firstBlock(j);
  for (; k < endBlock(d, j) && finite; ++k) {
    renderBlock(*w.engine, w, k, n);
    finite = writtenFinite(unit, n);
  }
  stop[j] = k;
}

// The master chain of stage j's blocks, after the guard, on the mix plus the
// reverb's output plus the delay's, sample by sample as renderMasterBlock
// adds them; then the frames asked for.
void chainTask(SpanWork& w, int j, uint32_t& resets) {
  SynthEngine& e = *w.engine;
  const SpanRecord& d = *w.rec;
  const int n = w.frames;
  for (int k = firstBlock(j); k < endBlock(d, j); ++k) {
    const bool reverbHere = k >= w.reverbStop[j];
    const bool delayHere = k >= w.delayStop[j];
    if (e.masterFault != 0) {
      e.masterFault = 0;
      resets += mendMaster(e, reverbHere, delayHere);
    }
    if (reverbHere) renderReverb(e, w, k, n);
    if (delayHere) renderDelay(e, w, k, n);
    float* mix = e.masterMix;
    const float* in = w.masterInputs[k];
    const float* reverb = w.reverbOutputs[k];
    const float* delay = w.delayOutputs[k];
    for (int i = 0; i < 2 * n; ++i) mix[i] = (in[i] + reverb[i]) + delay[i];
    renderMasterChain(e.masterDcBlocker, e.masterCut, e.masterCompressor, mix, n);
    const int bad = scrubSamples(mix, 2 * n);
    if (bad != 0) {
      w.badSamples[kChannelCount] += static_cast<uint32_t>(bad);
      e.masterFault = 1;
    }
    if (e.meterMode != kMeterOff) updateMeter(e.meterMode, mix, n, e.mainMeter);
    for (; w.requestCursor < d.requestCount && d.requests[w.requestCursor].block == k; ++w.requestCursor) {
      const SpanRequest& r = d.requests[w.requestCursor];
      copyBlockOut(mix, static_cast<uint32_t>(r.offset), r.out, r.right, static_cast<uint32_t>(r.frames), r.add);
    }
  }
}

void masterTask(SpanWork& w, MasterPart part, int j, uint32_t& resets) {
  SynthEngine& e = *w.engine;
  SpanStore& s = *w.store;
  switch (part) {
    case MasterPart::Mix:
      mixTask(w, j);
      break;
    case MasterPart::Reverb:
      masterUnitTask(w, j, e.reverb, s.reverbFinite, w.reverbStop, renderReverb);
      break;
    case MasterPart::Delay:
      masterUnitTask(w, j, e.globalDelay, s.delayFinite, w.delayStop, renderDelay);
      break;
    case MasterPart::Chain:
      chainTask(w, j, resets);
      break;
  }
}

// Whether done(t) holds for every task t whose outputs task i reads, in
// turn until one does not.
template <class Done>
bool inputsDone(const SpanWork& w, int i, Done done) {
  const int j = i / w.perStage;
  const int r = i % w.perStage;
  const int base = j * w.perStage;
  // The same task of the stage before.
  if (j > 0 && !done(i - w.perStage)) return false;
  const auto doneAll = [&](uint64_t groups, int first) {
    for (; groups != 0; groups &= groups - 1) {
      if (!done(first + std::countr_zero(groups))) return false;
    }
    return true;
  };
  // A group of a part after the groups of the part before that hold its
  // voices, in the stage.
  if (r < w.voiceTasks) {
    int p = 0;
    while (r >= w.part[p].base + w.part[p].groups) ++p;
    return p == 0 || doneAll(w.part[p].needs[r - w.part[p].base], base + w.part[p - 1].base);
  }
  const int strips = base + w.voiceTasks;
  if (r < w.voiceTasks + kChannelCount) {
    const int c = r - w.voiceTasks;
    if (!doneAll(w.stripNeeds[j][c], base + w.part[w.parts - 1].base)) return false;
    if (((w.readers[j] >> c) & 1u) == 0) return true;
    for (int d = 0; d < c; ++d) {
      if (!done(strips + d)) return false;
    }
    return j == 0 || w.lastReader[j - 1] < 0 || done(w.lastReader[j - 1]);
  }
  const int master = strips + kChannelCount;
  switch (static_cast<MasterPart>(r - w.voiceTasks - kChannelCount)) {
    case MasterPart::Mix:
      for (int t = 0; t < kChannelCount; ++t) {
        if (!done(strips + t)) return false;
      }
      return true;
    case MasterPart::Reverb:
    case MasterPart::Delay: {
      // After the chain's task of the stage before where that rendered the
      // unit's last blocks.
      const int32_t* stop = r - w.voiceTasks - kChannelCount == static_cast<int>(MasterPart::Reverb) ? w.reverbStop
                                                                                                    : w.delayStop;
      if (!done(master + static_cast<int>(MasterPart::Mix))) return false;
      return j == 0 || stop[j - 1] == firstBlock(j) ||
             done(master - w.perStage + static_cast<int>(MasterPart::Chain));
    }
    case MasterPart::Chain:
      return done(master + static_cast<int>(MasterPart::Reverb)) && done(master + static_cast<int>(MasterPart::Delay));
  }
  return true;
}

// Whether the tasks of the span before that task i of the first stage
// follows are done.
bool beforeDone(const SpanWork& w, const SpanRun& b, int i) {
  const auto done = [&](int t) { return b.done[t].load(std::memory_order_acquire) != 0; };
  if (i < w.voiceTasks) {
    int p = 0;
    while (i >= w.part[p].base + w.part[p].groups) ++p;
    for (uint64_t groups = w.part[p].before[i - w.part[p].base]; groups != 0; groups &= groups - 1) {
      if (!done(w.beforeVoices[p] + std::countr_zero(groups))) return false;
    }
    return true;
  }
  if (i < w.voiceTasks + kChannelCount) {
    // A strip that reads an aux bus after the last reader there too.
    const int c = i - w.voiceTasks;
    if (!done(w.beforeStrips + c)) return false;
    return ((w.readers[0] >> c) & 1u) == 0 || w.beforeReader < 0 || done(w.beforeReader);
  }
  if (i == w.voiceTasks + kChannelCount + static_cast<int>(MasterPart::Mix)) return true;
  return done(w.beforeStrips + kChannelCount + static_cast<int>(MasterPart::Chain));
}

// Whether task i's inputs are all there.
bool ready(const SpanWork& w, int i) {
  if (i < w.perStage) {
    const SpanRun* b = w.before.load(std::memory_order_acquire);
    if (b != nullptr && !beforeDone(w, *b, i)) return false;
  }
  return inputsDone(w, i, [&](int t) { return w.done[t].load(std::memory_order_acquire) != 0; });
}

// The run's counts, once its last task is done; then it is rendered.
void countRun(SpanRun& w) {
  uint32_t resets = 0;
  uint32_t samples = 0;
  for (int i = 0; i < w.count; ++i) resets += w.resets[i];
  for (uint32_t b : w.badSamples) samples += b;
  w.samples = samples;
  w.resetCount = resets;
  w.state.store(kSpanRendered, std::memory_order_release);
}

// Counts a task finished (or parts given back) and wakes the takers that
// sleep. A taker about to sleep has counted itself before it looks at
// `finished` once more, so that one of the two sees the other.
void wakeSleepers(SpanStore& s) {
  s.finished.fetch_add(1, std::memory_order_seq_cst);
#ifdef __cpp_lib_atomic_wait
  if (s.sleepers.load(std::memory_order_seq_cst) != 0) s.finished.notify_all();
#endif
}

void runSpanTask(SpanWork& w, int i) {
  SpanStore& s = *w.store;
  const int j = i / w.perStage;
  const int r = i % w.perStage;
  uint32_t resets = 0;
  if (r < w.voiceTasks) {
    int p = 0;
    while (r >= w.part[p].base + w.part[p].groups) ++p;
    voiceTask(w, p, r - w.part[p].base, j, resets);
  } else if (r < w.voiceTasks + kChannelCount) {
    stripTask(w, r - w.voiceTasks, j, resets);
  } else {
    masterTask(w, static_cast<MasterPart>(r - w.voiceTasks - kChannelCount), j, resets);
  }
  w.resets[i] = resets;
  w.done[i].store(1, std::memory_order_release);
  if (w.finishedTasks.fetch_add(1, std::memory_order_acq_rel) + 1 == w.count) countRun(w);
  wakeSleepers(s);
}

// The part of the master's work that task i is, if it is one whose state
// stays with one taker (-1: none). The mix keeps no state.
int keptMasterPart(const SpanWork& w, int i) {
  const int r = i % w.perStage - w.voiceTasks - kChannelCount;
  return r > static_cast<int>(MasterPart::Mix) ? r : -1;
}

// Claims task i for taker `me` if no taker has and its inputs are there; a
// part of the master's work kept by another taker only when `steal`, and
// then it is me that keeps it.
bool claim(SpanWork& w, int i, int32_t me, bool steal) {
  if (w.claimed[i].load(std::memory_order_relaxed) != 0) return false;
  const int kept = keptMasterPart(w, i);
  std::atomic<int32_t>* keeper = kept >= 0 ? &w.store->masterTaker[kept] : nullptr;
  const int32_t owner = keeper != nullptr ? keeper->load(std::memory_order_relaxed) : 0;
  if (owner != 0 && owner != me && !steal) return false;
  if (!ready(w, i) || w.claimed[i].exchange(1, std::memory_order_acq_rel) != 0) return false;
  if (keeper != nullptr && owner != me) keeper->store(me, std::memory_order_relaxed);
  w.taken.fetch_add(1, std::memory_order_acq_rel);
  return true;
}

// Runs a task of w whose inputs are there, the lowest first, if any.
bool takeOne(SpanWork& w, int32_t me, bool steal) {
  int i = w.lowest.load(std::memory_order_relaxed);
  while (i < w.count && !claim(w, i, me, steal)) ++i;
  if (i >= w.count) return false;
  runSpanTask(w, i);
  // Past the tasks every one of which is done.
  int low = w.lowest.load(std::memory_order_relaxed);
  while (low < w.count && w.done[low].load(std::memory_order_acquire) != 0) ++low;
  int seen = w.lowest.load(std::memory_order_relaxed);
  while (seen < low && !w.lowest.compare_exchange_weak(seen, low, std::memory_order_relaxed)) {
  }
  return true;
}

// Counts a taker in as a user of run r, if r is closed.
bool enter(SpanRun& r) {
  // Against waitUnused after the run is let go (state, then users): one
  // of the two sees the other.
  r.users.fetch_add(1, std::memory_order_seq_cst);
  if (r.state.load(std::memory_order_seq_cst) == kSpanClosed) return true;
  r.users.fetch_sub(1, std::memory_order_release);
  return false;
}

void leave(SpanRun* r) {
  if (r != nullptr) r->users.fetch_sub(1, std::memory_order_release);
}

// A taker of the tasks of `first` and of the spans closed after it while it
// renders: any task whose inputs are there, the lowest of the oldest span
// first, until every task is taken (a helper: of `first` only, until it is
// rendered). A
// taker that finds none for a while sleeps until a task finishes (where the
// standard library can wait on an atomic; else it offers its core). Without
// a runner one taker runs them all in index order, which is an order their
// inputs allow.
void takeTasks(SpanRun& first, bool helper) {
  SpanStore& s = *first.store;
  if (!enter(first)) return;
  SpanRun* w = &first;
  SpanRun* next = nullptr;
  const int32_t me = s.takerCount.fetch_add(1, std::memory_order_relaxed) + 1;
  withEngineFloatSettings([&] {
    std::chrono::steady_clock::time_point idleSince{};
    for (int idle = 0;;) {
      if (helper && first.state.load(std::memory_order_acquire) != kSpanClosed) break;
      // A helper waits for `first` only: a task of the span after it might
      // keep it past the end of `first`.
      if (next == nullptr && !helper) {
        SpanRun* after = w->after.load(std::memory_order_acquire);
        if (after != nullptr && enter(*after)) next = after;
      }
      if (w->taken.load(std::memory_order_acquire) >= w->count) {
        if (next == nullptr) break;
        leave(w);
        w = next;
        next = nullptr;
        continue;
      }
      [[maybe_unused]] const int32_t finished = s.finished.load(std::memory_order_seq_cst);
      if (takeOne(*w, me, false) || (next != nullptr && takeOne(*next, me, false))) {
        idle = 0;
        continue;
      }
      if (idle++ % kSpanIdleScansPerClockRead != 0) continue;
      const auto now = std::chrono::steady_clock::now();
      if (idle == 1) idleSince = now;
      if (now - idleSince < kSpanSpinTime) continue;
      // Idle for a while: the master's parts kept by a taker that is busy,
      // or put aside by the system, are this one's now.
      if (takeOne(*w, me, true) || (next != nullptr && takeOne(*next, me, true))) {
        idle = 0;
        continue;
      }
#ifdef __cpp_lib_atomic_wait
      s.sleepers.fetch_add(1, std::memory_order_seq_cst);
      // Every task may have been taken, and the last one finished, since
      // the loop looked.
      if (s.finished.load(std::memory_order_seq_cst) == finished &&
          w->taken.load(std::memory_order_seq_cst) < w->count) {
        s.finished.wait(finished, std::memory_order_seq_cst);
      }
      s.sleepers.fetch_sub(1, std::memory_order_relaxed);
#else
      std::this_thread::yield();
#endif
      idle = 0;
    }
  });
  // The parts this taker kept are anyone's again; a taker that passed them
  // by and sleeps wakes to look.
  bool released = false;
  for (std::atomic<int32_t>& keeper : s.masterTaker) {
    int32_t kept = me;
    released |= keeper.compare_exchange_strong(kept, 0, std::memory_order_relaxed);
  }
  if (released) wakeSleepers(s);
  leave(w);
  leave(next);
}

void spanTaker(void* arg, int32_t) { takeTasks(*static_cast<SpanRun*>(arg), false); }

// The voices order[0..n) in groups of `part`, in that order: a group ends
// where its blocks in use reach `target`, and at order[split].
void groupVoices(SpanPart& part, const int8_t* order, int n, int split, const int* used, int target) {
  for (int8_t& g : part.groupOf) g = -1;
  int groups = 0;
  int weight = 0;
  part.first[0] = 0;
  for (int i = 0; i < n; ++i) {
    if (weight > 0 && (weight >= target || i == split)) {
      part.first[++groups] = i;
      weight = 0;
    }
    weight += used[order[i]];
    part.groupOf[order[i]] = static_cast<int8_t>(groups);
    part.members[i] = order[i];
  }
  if (n > 0) ++groups;
  part.first[groups] = n;
  part.groups = groups;
}

// What a plan needs of a record first: each voice's blocks in use, and
// whether it reads an aux bus.
void surveyRecord(const SpanRecord& d, int* used, bool* auxVoice) {
  for (int v = 0; v < kVoiceCount; ++v) {
    used[v] = 0;
    auxVoice[v] = false;
  }
  for (int k = 0; k < d.blocks; ++k) {
    for (int v = 0; v < kVoiceCount; ++v) {
      if (d.voiceChannel[k][v] < 0) continue;
      ++used[v];
      if (d.voices[k][v].readsAux) auxVoice[v] = true;
    }
  }
}

// Whether a span may start while `before` renders: both render the voice
// path in parts, and no voice whose state `before` renders needs its copies
// split or joined first.
bool mayStartBeside(const SpanStore& s, const SpanRun& before, const int* used, const bool* auxVoice) {
  if (before.parts != kSpanVoiceParts || (s.threads > 0 && s.threads <= kSpanFewThreads)) return false;
  for (int v = 0; v < kVoiceCount; ++v) {
    if (used[v] > 0 && s.apart[v] == auxVoice[v] && ((before.usedVoices >> v) & 1u) != 0) return false;
  }
  return true;
}

// Whether voice v's last recorded parameters set a ladder filter.
bool hasLadder(const SpanStore& s, int v) {
  const auto ladder = [](float mode) {
    const int m = std::clamp(roundToInt(mode), 0, kFilterModeCount - 1);
    return (m & (kFilterModeCount - 1)) >= static_cast<int>(FilterMode::LadderLowPass);
  };
  return ladder(s.lastVoiceParams[v][param::filter1Mode]) || ladder(s.lastVoiceParams[v][param::filter2Mode]);
}

// The groups and the strips' needs; with
// a span before it that still renders, what its first stage waits for there.
void planSpan(SpanWork& w, const int* used, const bool* auxVoice, SpanRun* before) {
  SpanStore& s = *w.store;
  const SpanRecord& d = *w.rec;
  w.usedVoices = 0;
  for (int v = 0; v < kVoiceCount; ++v) {
    if (used[v] > 0) w.usedVoices |= uint64_t{1} << v;
  }
  // The copies of the voices for the parts of the voice path; a voice that
  // renders with its strip is whole. Voices that read an aux bus render
  // with their strips, in channel order.
  const bool few = s.threads > 0 && s.threads <= kSpanFewThreads;
  w.parts = few ? 1 : kSpanVoiceParts;
  int8_t order[kVoiceCount];
  int n = 0;
  for (int v = 0; v < kVoiceCount; ++v) {
    if (used[v] == 0) continue;
    const bool apart = w.parts > 1 && !auxVoice[v];
    if (apart && !s.apart[v]) splitVoice(s, v);
    if (!apart && s.apart[v]) joinVoice(s, v);
    if (!auxVoice[v]) order[n++] = static_cast<int8_t>(v);
  }
  int total = 0;
  for (int i = 0; i < n; ++i) total += used[order[i]];
  // The sources, or the whole path: groups in voice order of about
  // kSpanVoicesPerGroup voices in use in each block, or more to keep to
  // kSpanGroupsWide groups (fewer and larger for a runner of few threads):
  // the lanes of a group fill, and its chain takes not much longer.
  const int perGroup = few ? kSpanFewVoicesPerGroup : kSpanVoicesPerGroup;
  const int wide = few ? kSpanFewGroupsWide : kSpanGroupsWide;
  groupVoices(w.part[0], order, n, n, used, std::max(perGroup * d.blocks, (total + wide - 1) / wide));
  if (w.parts > 1) {
    // The filters of a family side by side: a ladder's chain is as long
    // with a lane of its own as with others beside it, so the ladder
    // voices come first, in groups of their own.
    int ladders = 0;
    for (int i = 0; i < n; ++i) {
      if (hasLadder(s, order[i])) std::swap(order[ladders++], order[i]);
    }
    std::stable_sort(order, order + ladders);
    std::stable_sort(order + ladders, order + n);
    groupVoices(w.part[1], order, n, ladders, used, kSpanFilterVoicesPerGroup * d.blocks);
    std::sort(order, order + n);
    groupVoices(w.part[2], order, n, n, used, kSpanOutputVoicesPerGroup * d.blocks);
  }
  w.voiceTasks = 0;
  for (int p = 0; p < w.parts; ++p) {
    SpanPart& pp = w.part[p];
    pp.base = w.voiceTasks;
    w.voiceTasks += pp.groups;
    for (int g = 0; g < pp.groups; ++g) {
      pp.needs[g] = 0;
      if (p == 0) continue;
      for (int i = pp.first[g]; i < pp.first[g + 1]; ++i) {
        pp.needs[g] |= uint64_t{1} << w.part[p - 1].groupOf[pp.members[i]];
      }
    }
  }
  const SpanPart& last = w.part[w.parts - 1];
  for (int v = 0; v < kVoiceCount; ++v) w.groupOf[v] = last.groupOf[v];
  w.perStage = w.voiceTasks + kChannelCount + kSpanMasterParts;
  w.stages = 0;
  while (firstBlock(w.stages) < d.blocks) ++w.stages;
  for (int j = 0; j < w.stages; ++j) {
    uint32_t readers = 0;
    for (int c = 0; c < kChannelCount; ++c) w.stripNeeds[j][c] = 0;
    for (int k = firstBlock(j); k < endBlock(d, j); ++k) {
      for (int v = 0; v < kVoiceCount; ++v) {
        const int c = d.voiceChannel[k][v];
        if (c < 0) continue;
        if (w.groupOf[v] >= 0) {
          w.stripNeeds[j][c] |= uint64_t{1} << w.groupOf[v];
        } else {
          readers |= 1u << c;
        }
      }
      for (int c = 0; c < kChannelCount; ++c) {
        if (d.returnsAux[k][c]) readers |= 1u << c;
      }
    }
    w.readers[j] = static_cast<uint16_t>(readers);
    int last = j > 0 ? w.lastReader[j - 1] : -1;
    for (int c = 0; c < kChannelCount; ++c) {
      if (((readers >> c) & 1u) != 0) last = j * w.perStage + w.voiceTasks + c;
    }
    w.lastReader[j] = last;
  }
  // The first stage's tasks after the last stage's of the span before: a
  // group after the groups there that hold its voices, a strip and each
  // part of the master after theirs (the reverb and the delay after the
  // chain, which may have rendered their last blocks).
  w.before.store(before, std::memory_order_relaxed);
  if (before != nullptr) {
    const int base = (before->stages - 1) * before->perStage;
    for (int p = 0; p < w.parts; ++p) {
      SpanPart& pp = w.part[p];
      w.beforeVoices[p] = base + before->part[p].base;
      for (int g = 0; g < pp.groups; ++g) {
        pp.before[g] = 0;
        for (int i = pp.first[g]; i < pp.first[g + 1]; ++i) {
          const int h = before->part[p].groupOf[pp.members[i]];
          if (h >= 0) pp.before[g] |= uint64_t{1} << h;
        }
      }
    }
    w.beforeStrips = base + before->voiceTasks;
    w.beforeReader = before->lastReader[before->stages - 1];
  }
}

// Waits until no taker looks at run r.
void waitUnused(const SpanRun& r) {
  while (r.users.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
}

// Run r over record d, planned after `before` (null: none) and closed.
void closeRun(SynthEngine& e, SpanStore& s, SpanRun& r, const SpanRecord& d, const int* used,
              const bool* auxVoice, SpanRun* before) {
  waitUnused(r);
  r.rec = &d;
  r.frames = e.rates.blockLength;
  planSpan(r, used, auxVoice, before);
  r.count = r.stages * r.perStage;
  r.taken.store(0, std::memory_order_relaxed);
  r.finishedTasks.store(0, std::memory_order_relaxed);
  r.lowest.store(0, std::memory_order_relaxed);
  r.after.store(nullptr, std::memory_order_relaxed);
  for (int i = 0; i < r.count; ++i) {
    r.done[i].store(0, std::memory_order_relaxed);
    r.claimed[i].store(0, std::memory_order_relaxed);
  }
  for (uint32_t& b : r.badSamples) b = 0;
  r.requestCursor = 0;
  r.order = ++s.closedCount;
  r.state.store(kSpanClosed, std::memory_order_release);
}

// Takes the tasks of run r on the runner (one call at a time).
void runTakers(const TaskRunner& runner, SpanStore& s, SpanRun& r) {
  if (runner.run == nullptr) {
    takeTasks(r, false);
    return;
  }
  for (int32_t free = 0; !s.runnerBusy.compare_exchange_weak(free, 1, std::memory_order_acquire); free = 0) {
    std::this_thread::yield();
  }
  runner.run(runner.context, kSpanTakers, spanTaker, &r);
  s.runnerBusy.store(0, std::memory_order_release);
}

// The speech's input after the last block of d is for the first block of
// the record after it: d's count of events stops before it (the events stay
// where they are, for startAfter), and the count of them all is returned.
int cutSpeech(SpanRecord& d) {
  const int count = d.speechCount;
  while (d.speechCount > 0 && d.speech[d.speechCount - 1].block >= d.blocks) --d.speechCount;
  return count;
}

// Record `to` starts empty but for the events of `from` past its count, up
// to `count` (to may be from, once it is rendered).
void startAfter(const SpanRecord& from, int count, SpanRecord& to) {
  int kept = 0;
  for (int i = from.speechCount; i < count; ++i) {
    to.speech[kept] = from.speech[i];
    to.speech[kept++].block = 0;
  }
  to.speechCount = kept;
  to.blocks = 0;
  to.requestCount = 0;
}

// Waits for run r, if it is closed, taking its tasks (and those of the span
// after it) meanwhile, and takes its counts; then it is free.
void finishRun(SynthEngine& e, SpanRun& r) {
  while (r.state.load(std::memory_order_acquire) == kSpanClosed) {
    takeTasks(r, true);
    if (r.state.load(std::memory_order_acquire) == kSpanClosed) std::this_thread::yield();
  }
  if (r.state.load(std::memory_order_acquire) == kSpanOpen) return;
  e.nonFiniteSamples += r.samples;
  e.nonFiniteResets += r.resetCount;
  // The span after it no longer waits for it.
  if (SpanRun* after = r.after.load(std::memory_order_relaxed)) after->before.store(nullptr, std::memory_order_release);
  r.after.store(nullptr, std::memory_order_relaxed);
  r.state.store(kSpanOpen, std::memory_order_seq_cst);
}

// Every span closed, rendered, the oldest first.
void finishAll(SynthEngine& e) {
  SpanStore& s = *e.span;
  SpanRun& a = s.runs[0];
  SpanRun& b = s.runs[1];
  const bool aFirst = a.state.load(std::memory_order_acquire) == kSpanOpen ||
                      b.state.load(std::memory_order_acquire) == kSpanOpen || a.order < b.order;
  finishRun(e, aFirst ? a : b);
  finishRun(e, aFirst ? b : a);
}

void flush(SynthEngine& e) {
  finishAll(e);
  SpanStore& s = *e.span;
  SpanRecord& d = s.records[s.recording];
  if (d.blocks == 0) return;
  SpanRun& r = s.runs[s.recording];
  int used[kVoiceCount];
  bool auxVoice[kVoiceCount];
  surveyRecord(d, used, auxVoice);
  const int speech = cutSpeech(d);
  closeRun(e, s, r, d, used, auxVoice, nullptr);
  runTakers(e.runner, s, r);
  finishRun(e, r);
  startAfter(d, speech, d);
}

bool close(SynthEngine& e) {
  SpanStore& s = *e.span;
  SpanRecord& d = s.records[s.recording];
  if (d.blocks == 0) {
    finishAll(e);
    return false;
  }
  if (e.blockRemaining != 0) {
    // The rest of the last block is asked for later, from the master's
    // buffer.
    flush(e);
    return false;
  }
  SpanRun& r = s.runs[s.recording];
  SpanRun& before = s.runs[s.recording ^ 1];
  finishRun(e, r);
  int used[kVoiceCount];
  bool auxVoice[kVoiceCount];
  surveyRecord(d, used, auxVoice);
  const bool beside =
      before.state.load(std::memory_order_acquire) == kSpanClosed && mayStartBeside(s, before, used, auxVoice);
  if (!beside) finishRun(e, before);
  // The render reads the record from here on.
  const int speech = cutSpeech(d);
  closeRun(e, s, r, d, used, auxVoice, beside ? &before : nullptr);
  if (beside) before.after.store(&r, std::memory_order_release);
  // The record of the span before is the one recorded next.
  finishRun(e, before);
  s.recording ^= 1;
  startAfter(d, speech, s.records[s.recording]);
  return true;
}

// The tasks of the spans closed, the oldest first, until each is taken.
// Only the store is read until a run is entered: a system reset on the
// control step's thread re-initialises the engine (its store and runner
// too) once every run is rendered and let go.
void renderClosed(SpanStore& s) {
  for (;;) {
    SpanRun* oldest = nullptr;
    for (SpanRun& r : s.runs) {
      if (!enter(r)) continue;
      if (r.taken.load(std::memory_order_acquire) < r.count && (oldest == nullptr || r.order < oldest->order)) {
        leave(oldest);
        oldest = &r;
      } else {
        leave(&r);
      }
    }
    if (oldest == nullptr) return;
    // Its takers count themselves in: the run may be closed again
    // meanwhile, when they take the tasks of the span closed then. The
    // runner is read while the run is entered.
    const TaskRunner runner = oldest->engine->runner;
    leave(oldest);
    runTakers(runner, s, *oldest);
  }
}

// ---- the engine's entry points while a store is attached --------------------

void renderDeferred(SynthEngine& e, float* output, uint32_t frames, float* rightOutput, bool add) {
  SpanStore& s = *e.span;
  const int32_t blockLength = e.rates.blockLength;
  float* out = output;
  float* right = rightOutput;
  while (frames > 0) {
    if (e.blockRemaining == 0) {
      if (s.records[s.recording].blocks == kSpanBlocks) flush(e);
      recordBlock(e, s);
      e.blockRemaining = blockLength;
    }
    const uint32_t n = frames < static_cast<uint32_t>(e.blockRemaining) ? frames
                                                                         : static_cast<uint32_t>(e.blockRemaining);
    const int32_t offset = blockLength - e.blockRemaining;
    if (s.records[s.recording].blocks > 0 && s.records[s.recording].requestCount == kSpanRequests) flush(e);
    SpanRecord& d = s.records[s.recording];
    if (d.blocks == 0) {
      // The block the last flush rendered: its frames are there.
      copyBlockOut(e.masterMix, static_cast<uint32_t>(offset), out, right, n, add);
    } else {
      d.requests[d.requestCount++] = SpanRequest{d.blocks - 1, offset, static_cast<int32_t>(n), add, out, right};
    }
    out += right == nullptr ? 2 * n : n;
    if (right != nullptr) right += n;
    frames -= n;
    e.blockRemaining -= static_cast<int32_t>(n);
  }
}

void recordSpeech(SynthEngine& e, int kind, int number, int value) {
  SpanStore& s = *e.span;
  SpanRecord& d = s.records[s.recording];
  if (d.speechCount == kSpanSpeechEvents) {
    flush(e);
    if (d.speechCount == kSpanSpeechEvents) {
      // All of them before one block: with every block rendered, the
      // speech takes them now, in turn.
      for (int i = 0; i < d.speechCount; ++i) applySpeechEvent(e.speech, d.speech[i]);
      d.speechCount = 0;
    }
  }
  d.speech[d.speechCount++] = SpanSpeechEvent{d.blocks, kind, number, value};
}

void recordTake(SynthEngine& e, int voice, uint8_t units) { e.span->pendingTake[voice] |= units; }

void attach(SynthEngine& e, SpanStore* store);
void detach(SynthEngine& e);

void systemReset(SynthEngine& e, uint32_t seed) {
  SpanStore* store = e.span;
  detach(e);
  init(&e, e.patchMap, e.sampleRate, seed);
  attach(e, store);
}

constexpr SpanHooks kHooks{renderDeferred, recordSpeech, recordTake, flush, systemReset};

void attach(SynthEngine& e, SpanStore* store) {
  SpanStore& s = *store;
  s.recording = 0;
  for (SpanRecord& d : s.records) {
    d.blocks = 0;
    d.requestCount = 0;
    d.speechCount = 0;
  }
  for (SpanRun& r : s.runs) {
    waitUnused(r);
    r.engine = &e;
    r.store = &s;
    r.before.store(nullptr, std::memory_order_relaxed);
    r.after.store(nullptr, std::memory_order_relaxed);
    r.order = 0;
    r.state.store(kSpanOpen, std::memory_order_release);
  }
  s.closedCount = 0;
  s.runnerBusy.store(0, std::memory_order_relaxed);
  s.finished.store(0, std::memory_order_relaxed);
  s.sleepers.store(0, std::memory_order_relaxed);
  for (std::atomic<int32_t>& keeper : s.masterTaker) keeper.store(0, std::memory_order_relaxed);
  s.takerCount.store(0, std::memory_order_relaxed);
  for (int v = 0; v < kVoiceCount; ++v) {
    s.renderVoices[v] = e.voices[v];
    s.apart[v] = false;
    s.pendingTake[v] = 0;
    s.recorded[v] = false;
  }
  s.channelRecorded = false;
  e.span = store;
  e.spanHooks = &kHooks;
}

// Everything rendered, and the engine's voices whole again: the render's
// running state, but where events have set it since.
void detach(SynthEngine& e) {
  flush(e);
  SpanStore& s = *e.span;
  for (const SpanRun& r : s.runs) waitUnused(r);
  // A thread rendering closed spans may still be on the runner with a run
  // it has let go.
  while (s.runnerBusy.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  for (int v = 0; v < kVoiceCount; ++v) {
    if (s.apart[v]) joinVoice(s, v);
    keepRunningState(e.voices[v], s.renderVoices[v], s.pendingTake[v]);
  }
  e.span = nullptr;
  e.spanHooks = nullptr;
}

}  // namespace

void setSpanStore(SynthEngine* engine, SpanStore* store) {
  SynthEngine& e = *engine;
  FloatEnvironmentGuard guard;
  if (e.span == store) return;
  if (e.span != nullptr) detach(e);
  if (store != nullptr) attach(e, store);
}

void flushSpan(SynthEngine* engine) {
  SynthEngine& e = *engine;
  if (e.span == nullptr) return;
  FloatEnvironmentGuard guard;
  flush(e);
}

bool closeSpan(SynthEngine* engine) {
  SynthEngine& e = *engine;
  if (e.span == nullptr) return false;
  FloatEnvironmentGuard guard;
  return close(e);
}

void renderClosedSpan(SpanStore* store) {
  if (store == nullptr) return;
  FloatEnvironmentGuard guard;
  renderClosed(*store);
}

}  // namespace orvo
