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

#include <cstdint>
#include <memory>
#include <vector>

#include "data/tune_module.h"
#include "player/tune_player.h"
#include "synth/effects/mod_delay.h"
#include "synth/effects/reverb.h"
#include "synth/engine/synth_engine.h"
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
  constexpr int kPatches = 16;
  std::vector<uint8_t> map(4 * kPatches);
  for (int p = 0; p < kPatches; ++p) {
    const uint32_t offset = static_cast<uint32_t>(map.size());
    for (int b = 0; b < 4; ++b) map[4 * p + b] = static_cast<uint8_t>(offset >> (8 * b));
    uint8_t v[90] = {};
    v[0] = static_cast<uint8_t>(16 + 6 * p);  // pan
    v[1] = 64;
    const uint8_t modes[3] = {static_cast<uint8_t>(1 + p % 4), static_cast<uint8_t>(p % 2 ? 5 : 2),
                              static_cast<uint8_t>(p == 0 ? 3 : (p % 3 == 0 ? 7 : 6))};
    for (int o = 0; o < 3; ++o) {
      uint8_t* osc = v + 2 + 6 * o;
      osc[0] = modes[o];
      osc[2] = static_cast<uint8_t>(64 + (o == 1 ? 12 : 0));
      osc[3] = static_cast<uint8_t>(60 + 4 * o);
      osc[4] = static_cast<uint8_t>(30 + 20 * o);
      osc[5] = 60;
    }
    v[20] = static_cast<uint8_t>(1 + p % 7);        // filter 1
    v[21] = 90;
    v[22] = 40;
    v[23] = static_cast<uint8_t>(1 + (p + 3) % 7);  // filter 2
    v[24] = 70;
    v[25] = 50;
    v[26] = static_cast<uint8_t>(p % 3);            // single, serial, parallel
    v[27] = 50;
    v[28] = static_cast<uint8_t>(1 + p % 11);       // voice distortion
    v[29] = 40;
    v[30] = 90;
    v[31] = 60;
    const uint8_t env[6] = {10, 60, 90, 62, 50, 100};
    for (int i = 0; i < 6; ++i) v[32 + i] = v[38 + i] = env[i];
    const uint8_t lfo1[7] = {static_cast<uint8_t>(p % 5), 1, 0, 70, 0, 2, 60};
    const uint8_t lfo2[7] = {static_cast<uint8_t>((p + 2) % 5), 0, 0, 50, 32, 0, 40};
    for (int i = 0; i < 7; ++i) {
      v[44 + i] = lfo1[i];
      v[51 + i] = lfo2[i];
    }
    v[58] = static_cast<uint8_t>(p % 3);            // voice key sync
    v[59] = 80;                                     // volume
    v[60] = p > 0 ? 20 : 0;                         // aux A return
    v[61] = p > 1 ? 20 : 0;                         // aux B return
    v[62] = 30;                                     // aux A send
    v[63] = 20;                                     // aux B send
    v[64] = 50;                                     // reverb send
    v[65] = 40;                                     // delay send
    v[66] = static_cast<uint8_t>(p % 2);            // effect order
    v[67] = 60;                                     // bass boost
    v[68] = static_cast<uint8_t>(1 + (p + 5) % 11); // channel distortion
    v[69] = 30;
    v[70] = 100;
    v[71] = 64;
    const uint8_t chorus[7] = {90, 70, 40, 50, 30, 60, 32};
    for (int i = 0; i < 7; ++i) v[72 + i] = chorus[i];
    const uint8_t comp[9] = {static_cast<uint8_t>(1 + p % 2), static_cast<uint8_t>((p / 2) % 2), 1, 5, 80, 90, 20, 60,
                             64};
    for (int i = 0; i < 9; ++i) v[79 + i] = comp[i];
    v[88] = 4;  // polyphony
    v[89] = 4;  // routes
    map.insert(map.end(), v, v + 90);
    // velocity -> env 1 amplify, LFO 1 -> filter 1 cutoff, LFO 2 -> pan,
    // envelope 2 -> filter 2 cutoff
    const uint8_t routes[12] = {0, 127, 37, 10, 80, 21, 11, 70, 0, 9, 90, 24};
    map.insert(map.end(), routes, routes + 12);
  }
  return map;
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

}  // namespace
