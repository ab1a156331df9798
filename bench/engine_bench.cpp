// Render speed of the synthesizer as a multiple of real time: the compiled-in
// tune through the tune player, and 64 held voices with every unit on.
//
//   orvo_bench --benchmark_filter=Engine
//
// The "realtime" counter is seconds of audio rendered per second of CPU time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "data/tune_module.h"
#include "player/tune_player.h"
#include "synth/engine/synth_engine.h"

namespace {

using namespace orvo;

constexpr int32_t kRate = 44100;
constexpr uint32_t kChunk = 1024;

void BM_EngineCompiledInTune(benchmark::State& state) {
  auto player = std::make_unique<TunePlayer>();
  player->timeUnitsPerSecond = 1000;
  if (!open(*player, tuneModule, kRate)) {
    state.SkipWithError("the compiled-in module is rejected");
    return;
  }
  std::vector<float> out(2 * kChunk);
  uint64_t frames = 0;
  for (auto _ : state) {
    play(*player, 0);
    while (player->state == PlayerState::Playing) {
      render(*player, out.data(), kChunk, false);
      frames += kChunk;
    }
    // A few seconds of tails after the last event.
    for (int i = 0; i < 3 * kRate / static_cast<int>(kChunk); ++i) {
      render(*player, out.data(), kChunk, false);
      frames += kChunk;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["realtime"] =
      benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EngineCompiledInTune)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

// Sixteen patches of four voices each, every unit switched on: three
// oscillators (saw, pulse, noise or FM), both filters in parallel, voice and
// channel distortion, both envelopes and LFOs modulating, channel compressor
// with look-ahead, bass boost, chorus, sends to reverb and delay, aux buses,
// and the full master chain.
std::vector<uint8_t> fullPatchMap() {
  constexpr int kPatches = 16;
  std::vector<uint8_t> map(4 * kPatches);
  for (int p = 0; p < kPatches; ++p) {
    const uint32_t offset = static_cast<uint32_t>(map.size());
    for (int b = 0; b < 4; ++b) map[4 * p + b] = static_cast<uint8_t>(offset >> (8 * b));
    uint8_t v[90] = {};
    v[0] = static_cast<uint8_t>(20 + 6 * p);  // pan
    v[1] = 64;
    const uint8_t modes[3] = {1, 2, static_cast<uint8_t>(p % 2 ? 4 : 5)};
    for (int o = 0; o < 3; ++o) {
      uint8_t* osc = v + 2 + 6 * o;
      osc[0] = modes[o];
      osc[1] = 0;
      osc[2] = static_cast<uint8_t>(64 + (o == 1 ? 12 : 0));
      osc[3] = static_cast<uint8_t>(60 + 4 * o);
      osc[4] = static_cast<uint8_t>(30 + 20 * o);
      osc[5] = 60;
    }
    v[20] = static_cast<uint8_t>(1 + p % 5);  // filter 1: state-variable modes
    v[21] = 90;
    v[22] = 40;
    v[23] = static_cast<uint8_t>(6 + p % 2);  // filter 2: ladder
    v[24] = 70;
    v[25] = 50;
    v[26] = 2;  // parallel
    v[27] = 50;
    v[28] = 1;  // overdrive
    v[29] = 40;
    v[30] = 100;
    v[31] = 70;
    const uint8_t env[6] = {10, 60, 90, 64, 60, 100};  // sustain held: the voices never end
    for (int i = 0; i < 6; ++i) v[32 + i] = v[38 + i] = env[i];
    const uint8_t lfo[7] = {3, 0, 0, 70, 0, 2, 60};
    for (int i = 0; i < 7; ++i) v[44 + i] = v[51 + i] = lfo[i];
    v[58] = 0;
    // Channel strip.
    v[59] = 90;                                 // volume
    v[60] = p > 0 ? 20 : 0;                     // aux A return
    v[62] = 30;                                 // aux A send
    v[64] = 50;                                 // reverb send
    v[65] = 40;                                 // delay send
    v[66] = static_cast<uint8_t>(p % 2);        // effect order
    v[67] = 60;                                 // bass boost
    v[68] = 2;                                  // channel distortion: clip
    v[69] = 30;
    v[70] = 110;
    v[71] = 64;
    const uint8_t chorus[7] = {90, 70, 40, 50, 30, 60, 32};
    for (int i = 0; i < 7; ++i) v[72 + i] = chorus[i];
    const uint8_t comp[9] = {2, 1, 1, 5, 80, 90, 20, 60, 64};
    for (int i = 0; i < 9; ++i) v[79 + i] = comp[i];
    v[88] = 4;  // polyphony
    v[89] = 4;  // routes
    map.insert(map.end(), v, v + 90);
    const uint8_t routes[12] = {0, 127, 37, 10, 80, 21, 11, 70, 6, 9, 90, 24};
    map.insert(map.end(), routes, routes + 12);
  }
  return map;
}

void BM_Engine64VoicesAllUnits(benchmark::State& state) {
  const std::vector<uint8_t> patchMap = fullPatchMap();
  const uint8_t globals[23] = {89, 116, 76, 40, 90, 80, 60, 81, 16, 59, 100, 13, 110, 2, 1, 1, 10, 100, 60, 10,
                               40, 64, 0};
  auto engine = std::make_unique<SynthEngine>();
  init(engine.get(), patchMap.data(), kRate, 1);
  setGlobals(engine.get(), globals);
  const char* texts[kSpeechTexts];
  for (const char*& t : texts) t = " ";
  setTexts(*speechInstance(engine.get()), texts);
  std::vector<uint8_t> events;
  for (int c = 0; c < 16; ++c) {
    events.push_back(static_cast<uint8_t>(0xC0 | c));
    events.push_back(static_cast<uint8_t>(c));
    events.push_back(static_cast<uint8_t>(0x90 | c));
    for (int n = 0; n < 4; ++n) {
      events.push_back(static_cast<uint8_t>(36 + 3 * c + 7 * n));
      events.push_back(100);
    }
  }
  events.push_back(0xFD);
  processEvents(engine.get(), events.data());
  int32_t counts[17];
  std::vector<float> out(2 * kChunk);
  uint64_t frames = 0;
  for (auto _ : state) {
    render(engine.get(), out.data(), kChunk, nullptr, false);
    frames += kChunk;
    benchmark::DoNotOptimize(out.data());
  }
  getVoiceCounts(engine.get(), counts);
  if (counts[16] != 64) state.SkipWithError("not all 64 voices are sounding");
  state.counters["realtime"] =
      benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Engine64VoicesAllUnits)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
