// Render speed as a multiple of real time, with every unit and effect at once,
// and with decaying tails and silence against active sound: a stretch after
// all notes have ended must cost no more than one while they sound (no
// slowdown from numbers decaying into the denormal range).
//
//   orvo_bench --benchmark_filter=Effects
//
// The "realtime" counter is seconds of audio rendered per second of CPU time.
// Per-unit benchmarks give the same figure for one unit instance on one
// block-sized buffer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "data/tune_module.h"
#include "format/module_writer.h"
#include "format/params.h"
#include "player/tune_player.h"
#include "synth/effects/bass_boost.h"
#include "synth/effects/compressor.h"
#include "synth/effects/mod_delay.h"
#include "synth/effects/reverb.h"
#include "synth/engine/engine_internal.h"
#include "synth/engine/master_chain.h"
#include "synth/engine/synth_engine.h"
#include "synth/units/dc_blocker.h"
#include "synth/units/distortion.h"
#include "synth/units/filter.h"
#include "synth/units/numeric.h"

namespace {

using namespace orvo;

constexpr int32_t kRate = 44100;
constexpr uint32_t kChunk = 1024;

void setRealtime(benchmark::State& state, uint64_t frames) {
  state.counters["realtime"] =
      benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
}

// ---- the 64-voice module: sixteen patches of four voices, every unit on ----
//
// Across the sixteen channels the patches walk through every oscillator
// mode (aux inputs included), every filter mode in both filters and all
// three routings, every voice and channel distortion mode, all LFO waves,
// the four compressor detectors, bass boost, chorus in both effect orders,
// aux sends and returns, and sends to reverb and delay.
std::vector<uint8_t> allUnitsPatchMap() {
  using namespace orvo::param;
  constexpr int kPatches = 16;
  std::vector<TunePatch> patches(kPatches);
  for (int p = 0; p < kPatches; ++p) {
    auto& v = patches[p].params;
    v[pan] = static_cast<uint8_t>(16 + 6 * p);
    v[transpose] = 64;
    const uint8_t modes[3] = {static_cast<uint8_t>(1 + p % 4), static_cast<uint8_t>(p % 2 ? 5 : 2),
                              static_cast<uint8_t>(p == 0 ? 3 : (p % 3 == 0 ? 7 : 6))};
    for (int o = 0; o < 3; ++o) {
      uint8_t* osc = v.data() + kOscStride * o;
      osc[osc1Mode] = modes[o];
      osc[osc1Transpose] = static_cast<uint8_t>(64 + (o == 1 ? 12 : 0));
      osc[osc1Detune] = static_cast<uint8_t>(60 + 4 * o);
      osc[osc1Color] = static_cast<uint8_t>(30 + 20 * o);
      osc[osc1Volume] = 60;
    }
    v[filter1Mode] = static_cast<uint8_t>(1 + p % 7);
    v[filter1Cutoff] = 90;
    v[filter1Resonance] = 40;
    v[filter2Mode] = static_cast<uint8_t>(1 + (p + 3) % 7);
    v[filter2Cutoff] = 70;
    v[filter2Resonance] = 50;
    v[filterRouting] = static_cast<uint8_t>(p % 3);  // single, serial, parallel
    v[filterBalance] = 50;
    v[distMode] = static_cast<uint8_t>(1 + p % 11);
    v[distInputGain] = 40;
    v[distParam1] = 90;
    v[distParam2] = 60;
    const uint8_t env[6] = {10, 60, 90, 62, 50, 100};
    for (int i = 0; i < 6; ++i) v[env1Attack + i] = v[env2Attack + i] = env[i];
    const uint8_t lfo1[7] = {static_cast<uint8_t>(p % 5), 1, 0, 70, 0, 2, 60};
    const uint8_t lfo2[7] = {static_cast<uint8_t>((p + 2) % 5), 0, 0, 50, 32, 0, 40};
    for (int i = 0; i < 7; ++i) {
      v[lfo1Mode + i] = lfo1[i];
      v[lfo2Mode + i] = lfo2[i];
    }
    v[voiceKeySync] = static_cast<uint8_t>(p % 3);
    v[patchByte(chanVolume)] = 80;
    v[patchByte(auxAReturn)] = p > 0 ? 20 : 0;
    v[patchByte(auxBReturn)] = p > 1 ? 20 : 0;
    v[patchByte(auxASend)] = 30;
    v[patchByte(auxBSend)] = 20;
    v[patchByte(reverbSend)] = 50;
    v[patchByte(delaySend)] = 40;
    v[patchByte(fxOrder)] = static_cast<uint8_t>(p % 2);
    v[patchByte(boost)] = 60;
    v[patchByte(chanDistMode)] = static_cast<uint8_t>(1 + (p + 5) % 11);
    v[patchByte(chanDistInputGain)] = 30;
    v[patchByte(chanDistParam1)] = 100;
    v[patchByte(chanDistParam2)] = 64;
    const uint8_t chorus[7] = {90, 70, 40, 50, 30, 60, 32};
    for (int i = 0; i < 7; ++i) v[patchByte(chorusAmount) + i] = chorus[i];
    const uint8_t comp[9] = {static_cast<uint8_t>(1 + p % 2), static_cast<uint8_t>((p / 2) % 2), 1, 5, 80, 90, 20, 60,
                             64};
    for (int i = 0; i < 9; ++i) v[patchByte(compMode) + i] = comp[i];
    patches[p].polyphony = 4;
    // velocity -> env 1 amplify, LFO 1 -> filter 1 cutoff, LFO 2 -> pan,
    // envelope 2 -> filter 2 cutoff
    patches[p].routes = {{0, 127, env1Amplify}, {10, 80, filter1Cutoff}, {11, 70, pan}, {9, 90, filter2Cutoff}};
  }
  return writePatchMap(patches);
}

constexpr uint8_t kAllUnitsGlobals[23] = {100, 100, 30, 60, 90, 80, 60, 81, 16, 59, 100, 13,
                                          110, 2,   1,  1,  10, 100, 60, 10, 40, 64, 0};

struct AllUnitsEngine {
  std::vector<uint8_t> patchMap = allUnitsPatchMap();
  std::unique_ptr<SynthEngine> engine = std::make_unique<SynthEngine>();
  std::vector<float> out = std::vector<float>(2 * kChunk);

  AllUnitsEngine() {
    init(engine.get(), patchMap.data(), kRate, 1);
    setGlobals(engine.get(), kAllUnitsGlobals);
    const char* texts[kSpeechTexts];
    for (const char*& t : texts) t = " ";
    setTexts(*speechInstance(engine.get()), texts);
  }
  static int note(int c, int n) { return 36 + 3 * c + 7 * n; }
  void notes(bool on) {
    std::vector<uint8_t> ev;
    for (int c = 0; c < 16; ++c) {
      if (on) {
        ev.push_back(static_cast<uint8_t>(0xC0 | c));
        ev.push_back(static_cast<uint8_t>(c));
      }
      for (int n = 0; n < 4; ++n) {
        ev.push_back(static_cast<uint8_t>((on ? 0x90 : 0x80) | c));
        ev.push_back(static_cast<uint8_t>(note(c, n)));
        ev.push_back(100);
      }
    }
    ev.push_back(0xFD);
    processEvents(engine.get(), ev.data());
  }
  void renderSeconds(double seconds) {
    for (int i = 0; i < static_cast<int>(seconds * kRate / kChunk); ++i) step();
  }
  void step() { render(engine.get(), out.data(), kChunk, nullptr, false); }
  int voices() {
    int32_t counts[17];
    getVoiceCounts(engine.get(), counts);
    return counts[16];
  }
};

// All 64 voices held.
void BM_EffectsAllUnits64Active(benchmark::State& state) {
  AllUnitsEngine e;
  e.notes(true);
  e.renderSeconds(0.5);
  if (e.voices() != 64) state.SkipWithError("not all 64 voices are sounding");
  uint64_t frames = 0;
  for (auto _ : state) {
    e.step();
    frames += kChunk;
    benchmark::DoNotOptimize(e.out.data());
  }
  setRealtime(state, frames);
}
BENCHMARK(BM_EffectsAllUnits64Active)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// All 64 voices in their release, every unit decaying.
void BM_EffectsAllUnits64Release(benchmark::State& state) {
  AllUnitsEngine e;
  e.notes(true);
  e.renderSeconds(0.5);
  e.notes(false);
  uint64_t frames = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (e.voices() == 0) {  // start over once every voice has finished
      e.notes(true);
      e.renderSeconds(0.5);
      e.notes(false);
    }
    state.ResumeTiming();
    e.step();
    frames += kChunk;
    benchmark::DoNotOptimize(e.out.data());
  }
  setRealtime(state, frames);
}
BENCHMARK(BM_EffectsAllUnits64Release)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// Long after every voice has finished: only the master chain runs, with the
// reverb and delay tails decaying towards nothing.
void BM_EffectsAllUnits64Tail(benchmark::State& state) {
  AllUnitsEngine e;
  e.notes(true);
  e.renderSeconds(0.5);
  e.notes(false);
  while (e.voices() > 0) e.step();
  e.renderSeconds(static_cast<double>(state.range(0)));
  uint64_t frames = 0;
  for (auto _ : state) {
    e.step();
    frames += kChunk;
    benchmark::DoNotOptimize(e.out.data());
  }
  setRealtime(state, frames);
}
BENCHMARK(BM_EffectsAllUnits64Tail)->Arg(0)->Arg(30)->Arg(300)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// ---- the compiled-in tune: its sequenced part, then its tail ----

void BM_EffectsCompiledInActive(benchmark::State& state) {
  auto player = std::make_unique<TunePlayer>();
  player->timeUnitsPerSecond = 1000;
  if (!open(*player, tuneModule, kRate)) {
    state.SkipWithError("the compiled-in module is rejected");
    return;
  }
  std::vector<float> out(2 * kChunk);
  uint64_t frames = 0;
  play(*player, 0);
  for (auto _ : state) {
    if (player->state != PlayerState::Playing) {
      state.PauseTiming();
      play(*player, 0);
      state.ResumeTiming();
    }
    render(*player, out.data(), kChunk, false);
    frames += kChunk;
    benchmark::DoNotOptimize(out.data());
  }
  setRealtime(state, frames);
}
BENCHMARK(BM_EffectsCompiledInActive)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// After the last event: range(0) seconds on, the tails (or silence) alone.
void BM_EffectsCompiledInTail(benchmark::State& state) {
  auto player = std::make_unique<TunePlayer>();
  player->timeUnitsPerSecond = 1000;
  if (!open(*player, tuneModule, kRate)) {
    state.SkipWithError("the compiled-in module is rejected");
    return;
  }
  std::vector<float> out(2 * kChunk);
  play(*player, 0);
  while (player->state == PlayerState::Playing) render(*player, out.data(), kChunk, false);
  for (int i = 0; i < static_cast<int>(state.range(0) * kRate / kChunk); ++i) {
    render(*player, out.data(), kChunk, false);
  }
  uint64_t frames = 0;
  for (auto _ : state) {
    render(*player, out.data(), kChunk, false);
    frames += kChunk;
    benchmark::DoNotOptimize(out.data());
  }
  setRealtime(state, frames);
}
BENCHMARK(BM_EffectsCompiledInTail)->Arg(0)->Arg(30)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// ---- single units on one 128-frame block ----

constexpr int kBlock = 128;

std::vector<float> testBlock(int samples) {
  std::vector<float> v(samples);
  uint32_t r = 1;
  for (float& x : v) {
    r = r * 1664525u + 1013904223u;
    x = 0.5f * static_cast<float>(static_cast<int32_t>(r)) * 4.65661287e-10f;
  }
  return v;
}

void BM_EffectsFilter(benchmark::State& state) {
  Filter f{};
  init(f, sampleRateConstantsFor(kRate));
  const float p[3] = {static_cast<float>(state.range(0)), 80, 90};
  set(f, p);
  const std::vector<float> in = testBlock(kBlock);
  std::vector<float> out(kBlock);
  uint64_t frames = 0;
  for (auto _ : state) {
    render(f, in.data(), out.data(), kBlock);
    frames += kBlock;
    benchmark::DoNotOptimize(out.data());
  }
  setRealtime(state, frames);
}
BENCHMARK(BM_EffectsFilter)->DenseRange(1, 7);

void BM_EffectsDistortion(benchmark::State& state) {
  const bool stereo = state.range(1) != 0;
  Distortion d{};
  init(d, sampleRateConstantsFor(kRate));
  const float p[4] = {static_cast<float>(state.range(0)), 60, 90, 70};
  set(d, p);
  const std::vector<float> in = testBlock(2 * kBlock);
  std::vector<float> out(2 * kBlock);
  uint64_t frames = 0;
  for (auto _ : state) {
    if (stereo) {
      renderStereo(d, in.data(), out.data(), kBlock);
    } else {
      renderMono(d, in.data(), out.data(), kBlock);
    }
    frames += kBlock;
    benchmark::DoNotOptimize(out.data());
  }
  setRealtime(state, frames);
}
BENCHMARK(BM_EffectsDistortion)->ArgsProduct({benchmark::CreateDenseRange(1, 11, 1), {0, 1}});

void BM_EffectsChorus(benchmark::State& state) {
  std::vector<float> left(kChorusRingLength), right(kChorusRingLength);
  ModDelay d{};
  init(d, left.data(), right.data(), kChorusRingLength - 1, sampleRateConstantsFor(kRate));
  const float p[7] = {90, 70, 40, 50, 30, 60, 32};
  set(d, p);
  std::vector<float> buf = testBlock(2 * kBlock);
  uint64_t frames = 0;
  for (auto _ : state) {
    renderInPlace(d, buf.data(), kBlock);
    frames += kBlock;
    benchmark::DoNotOptimize(buf.data());
  }
  setRealtime(state, frames);
}
BENCHMARK(BM_EffectsChorus);

// range(0): 1 = fed with signal, 0 = fed with silence after a minute of it.
void BM_EffectsReverb(benchmark::State& state) {
  auto r = std::make_unique<Reverb>();
  init(*r, sampleRateConstantsFor(kRate));
  const float p[4] = {120, 100, 30, 100};
  set(*r, p);
  std::vector<float> bus = testBlock(kBlock), mix(2 * kBlock);
  if (state.range(0) == 0) {
    for (int i = 0; i < 100; ++i) render(*r, bus.data(), mix.data(), kBlock);
    std::fill(bus.begin(), bus.end(), 0.0f);
    for (int i = 0; i < 60 * kRate / kBlock; ++i) render(*r, bus.data(), mix.data(), kBlock);
  }
  uint64_t frames = 0;
  for (auto _ : state) {
    render(*r, bus.data(), mix.data(), kBlock);
    frames += kBlock;
    benchmark::DoNotOptimize(mix.data());
  }
  setRealtime(state, frames);
}
BENCHMARK(BM_EffectsReverb)->Arg(1)->Arg(0);

// Both DC blockers of a strip with nothing between them (range(0) = 1), or one.
void BM_EffectsDcBlocker(benchmark::State& state) {
  const SampleRateConstants rates = sampleRateConstantsFor(kRate);
  DcBlocker a{}, b{};
  init(a, rates);
  init(b, rates);
  const std::vector<float> in = testBlock(2 * kBlock);
  std::vector<float> buf(2 * kBlock);
  uint64_t frames = 0;
  for (auto _ : state) {
    buf = in;
    if (state.range(0) != 0) {
      renderStereoSerial(a, b, buf.data(), kBlock);
    } else {
      renderStereo(a, buf.data(), buf.data(), kBlock);
    }
    frames += kBlock;
    benchmark::DoNotOptimize(buf.data());
  }
  setRealtime(state, frames);
}
BENCHMARK(BM_EffectsDcBlocker)->Arg(0)->Arg(1);

// count strips of one engine, their parameters from params(c, q), rendered
// side by side (together, as one thread renders them) or one after the other
// (as tasks do).
template <class Params>
void runStrips(benchmark::State& state, int count, bool together, Params params) {
  static const std::vector<uint8_t> patchMap = allUnitsPatchMap();
  auto engine = std::make_unique<SynthEngine>();
  init(engine.get(), patchMap.data(), kRate, 1);
  SynthEngine& e = *engine;
  int channels[kChannelCount];
  for (int c = 0; c < count; ++c) {
    float q[kChannelParamCount] = {};
    q[param::chanVolume] = 100;
    params(c, q);
    applyParams(e.channels[c], q);
    channels[c] = c;
  }
  const std::vector<float> in = testBlock(2 * kBlock);
  int bad[kChannelCount];
  uint64_t frames = 0;
  for (auto _ : state) {
    for (int c = 0; c < count; ++c) std::copy(in.begin(), in.end(), e.channelBuffers[c]);
    if (together) {
      renderStrips(e, channels, count, kBlock, bad);
    } else {
      for (int c = 0; c < count; ++c) bad[c] = renderStrip(e, c, e.channelBuffers[c], kBlock);
    }
    frames += kBlock;
    benchmark::DoNotOptimize(e.channelBuffers[0]);
  }
  setRealtime(state, frames);
}

// The strips of range(0) channels, DC blockers alone on even channels and
// with the chorus on odd ones, as one thread renders them (side by side,
// range(1) = 1) or one after the other (range(1) = 0, as tasks do).
void BM_EffectsStrips(benchmark::State& state) {
  runStrips(state, static_cast<int>(state.range(0)), state.range(1) != 0, [](int c, float* q) {
    q[param::chorusAmount] = c % 2 != 0 ? 100 : 64;  // 64: bypassed
    q[param::chorusFeedback] = 70;
    q[param::chorusDelayLeft] = 20;
    q[param::chorusDelayRight] = 28;
    q[param::chorusModRate] = 60;
    q[param::chorusModDepth] = 40;
  });
}
BENCHMARK(BM_EffectsStrips)->ArgsProduct({{1, 2, 4, 8}, {0, 1}});

// As one thread renders them, range(0) strips of which the last distorts
// (mode range(1): 1 overdrive, 2 clip, 5 the state-variable low-pass) before
// its second DC blocker, the others their DC blockers alone: one strip runs
// whole, of two the distorting one is alone with its second blocker.
void BM_EffectsStripsDistorted(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const float mode = static_cast<float>(state.range(1));
  runStrips(state, count, true, [count, mode](int c, float* q) {
    q[param::chorusAmount] = 64;
    if (c != count - 1) return;
    q[param::chanDistMode] = mode;
    q[param::chanDistInputGain] = 48;
    q[param::chanDistParam1] = 90;
    q[param::chanDistParam2] = 70;
  });
}
BENCHMARK(BM_EffectsStripsDistorted)->ArgsProduct({{1, 2}, {1, 2, 5}});

// range(0) strips that are their two DC blockers alone, as one thread
// renders them: the blockers side by side, at the width in use.
void BM_EffectsStripBlockers(benchmark::State& state) {
  runStrips(state, static_cast<int>(state.range(0)), true, [](int, float* q) { q[param::chorusAmount] = 64; });
}
BENCHMARK(BM_EffectsStripBlockers)->Arg(2)->Arg(3)->Arg(8);

// As one thread renders them, range(0) strips of which the first has the
// compiled-in tune's front: a linked peak compressor and the bass boost.
void BM_EffectsStripsCompressed(benchmark::State& state) {
  runStrips(state, static_cast<int>(state.range(0)), true, [](int c, float* q) {
    q[param::chorusAmount] = 64;
    if (c != 0) return;
    const float comp[9] = {1, 0, 0, 1, 70, 60, 5, 40, 80};
    for (int i = 0; i < 9; ++i) q[param::compMode + i] = comp[i];
    q[param::boost] = 50;
  });
}
BENCHMARK(BM_EffectsStripsCompressed)->Arg(2)->Arg(3);

// range(0): the compressor mode parameter and link (peak/RMS, linked/stereo).
void BM_EffectsCompressor(benchmark::State& state) {
  auto c = std::make_unique<Compressor>();
  init(*c);
  const float p[9] = {static_cast<float>(1 + state.range(0) % 2), static_cast<float>(state.range(0) / 2), 1, 5, 40,
                      90, 20, 60, 64};
  set(*c, p);
  const std::vector<float> in = testBlock(2 * kBlock);
  std::vector<float> buf(2 * kBlock);
  uint64_t frames = 0;
  for (auto _ : state) {
    buf = in;
    render(*c, buf.data(), kBlock);
    frames += kBlock;
    benchmark::DoNotOptimize(buf.data());
  }
  setRealtime(state, frames);
}
BENCHMARK(BM_EffectsCompressor)->DenseRange(0, 3);

void BM_EffectsBassBoost(benchmark::State& state) {
  BassBoost b{};
  init(b, sampleRateConstantsFor(kRate));
  set(b, 60);
  const std::vector<float> in = testBlock(2 * kBlock);
  std::vector<float> buf(2 * kBlock);
  uint64_t frames = 0;
  for (auto _ : state) {
    buf = in;
    render(b, buf.data(), kBlock);
    frames += kBlock;
    benchmark::DoNotOptimize(buf.data());
  }
  setRealtime(state, frames);
}
BENCHMARK(BM_EffectsBassBoost);

// range(0): 0 low cut only (high cut at 127), 1 both.
void BM_EffectsMasterCut(benchmark::State& state) {
  MasterCut m{};
  init(m);
  set(m, 10, state.range(0) != 0 ? 100 : 127);
  const std::vector<float> in = testBlock(2 * kBlock);
  std::vector<float> buf(2 * kBlock);
  uint64_t frames = 0;
  for (auto _ : state) {
    buf = in;
    render(m, buf.data(), kBlock);
    frames += kBlock;
    benchmark::DoNotOptimize(buf.data());
  }
  setRealtime(state, frames);
}
BENCHMARK(BM_EffectsMasterCut)->Arg(0)->Arg(1);

// The master chain (DC blocker, cuts, compressor) with the compiled-in
// tune's master settings: a linked peak compressor, both cuts.
void BM_EffectsMasterChain(benchmark::State& state) {
  const SampleRateConstants rates = sampleRateConstantsFor(kRate);
  DcBlocker dc{};
  init(dc, rates);
  MasterCut cut{};
  init(cut);
  set(cut, 10, 100);
  auto comp = std::make_unique<Compressor>();
  init(*comp);
  const float p[9] = {1, 0, 0, 5, 86, 110, 8, 50, 60};
  set(*comp, p);
  const std::vector<float> in = testBlock(2 * kBlock);
  std::vector<float> buf(2 * kBlock);
  uint64_t frames = 0;
  for (auto _ : state) {
    buf = in;
    renderMasterChain(dc, cut, *comp, buf.data(), kBlock);
    frames += kBlock;
    benchmark::DoNotOptimize(buf.data());
  }
  setRealtime(state, frames);
}
BENCHMARK(BM_EffectsMasterChain);

void BM_EffectsGlobalDelay(benchmark::State& state) {
  std::vector<float> left(kDelayRingLength), right(kDelayRingLength);
  ModDelay d{};
  init(d, left.data(), right.data(), kDelayRingLength - 1, sampleRateConstantsFor(kRate));
  const float p[7] = {100, 80, 30, 40, 20, 10, 64};
  set(d, p);
  const std::vector<float> bus = testBlock(kBlock);
  std::vector<float> mix(2 * kBlock);
  uint64_t frames = 0;
  for (auto _ : state) {
    renderFromBus(d, bus.data(), mix.data(), kBlock);
    frames += kBlock;
    benchmark::DoNotOptimize(mix.data());
  }
  setRealtime(state, frames);
}
BENCHMARK(BM_EffectsGlobalDelay);

// range(0): meter mode 0 (decaying peak) or 1 (mean square).
void BM_EffectsMeter(benchmark::State& state) {
  const std::vector<float> in = testBlock(2 * kBlock);
  float meter[2] = {0, 0};
  uint64_t frames = 0;
  for (auto _ : state) {
    updateMeter(static_cast<int32_t>(state.range(0)), in.data(), kBlock, meter);
    frames += kBlock;
    benchmark::DoNotOptimize(meter);
  }
  setRealtime(state, frames);
}
BENCHMARK(BM_EffectsMeter)->Arg(0)->Arg(1);

}  // namespace
