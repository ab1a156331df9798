// Render speed of the synthesizer as a multiple of real time: the compiled-in
// tune through the tune player, and 64 held voices with every unit on, block
// by block on one thread and over spans on 1 to 15 threads.
//
//   orvo_bench --benchmark_filter=Engine
//
// The "realtime" counter is seconds of audio rendered per second of CPU time,
// or of wall time for the spans on threads.
#include <atomic>
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <semaphore>
#include <thread>
#include <vector>

#include "data/tune_module.h"
#include "format/module_writer.h"
#include "format/params.h"
#include "player/tune_player.h"
#include "synth/engine/span_render.h"
#include "synth/engine/synth_engine.h"

#ifdef ORVO_HAVE_TASK_POOL
#include "orvo/task_pool.h"
#endif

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
  using namespace orvo::param;
  constexpr int kPatches = 16;
  std::vector<TunePatch> patches(kPatches);
  for (int p = 0; p < kPatches; ++p) {
    auto& v = patches[p].params;
    v[pan] = static_cast<uint8_t>(20 + 6 * p);
    v[transpose] = 64;
    const uint8_t modes[3] = {1, 2, static_cast<uint8_t>(p % 2 ? 4 : 5)};
    for (int o = 0; o < 3; ++o) {
      uint8_t* osc = v.data() + kOscStride * o;
      osc[osc1Mode] = modes[o];
      osc[osc1Ring] = 0;
      osc[osc1Transpose] = static_cast<uint8_t>(64 + (o == 1 ? 12 : 0));
      osc[osc1Detune] = static_cast<uint8_t>(60 + 4 * o);
      osc[osc1Color] = static_cast<uint8_t>(30 + 20 * o);
      osc[osc1Volume] = 60;
    }
    v[filter1Mode] = static_cast<uint8_t>(1 + p % 5);  // state-variable modes
    v[filter1Cutoff] = 90;
    v[filter1Resonance] = 40;
    v[filter2Mode] = static_cast<uint8_t>(6 + p % 2);  // ladder
    v[filter2Cutoff] = 70;
    v[filter2Resonance] = 50;
    v[filterRouting] = 2;  // parallel
    v[filterBalance] = 50;
    v[distMode] = 1;  // overdrive
    v[distInputGain] = 40;
    v[distParam1] = 100;
    v[distParam2] = 70;
    const uint8_t env[6] = {10, 60, 90, 64, 60, 100};  // sustain held: the voices never end
    for (int i = 0; i < 6; ++i) v[env1Attack + i] = v[env2Attack + i] = env[i];
    const uint8_t lfo[7] = {3, 0, 0, 70, 0, 2, 60};
    for (int i = 0; i < 7; ++i) v[lfo1Mode + i] = v[lfo2Mode + i] = lfo[i];
    v[voiceKeySync] = 0;
    // Channel strip.
    v[patchByte(chanVolume)] = 90;
    v[patchByte(auxAReturn)] = p > 0 ? 20 : 0;
    v[patchByte(auxASend)] = 30;
    v[patchByte(reverbSend)] = 50;
    v[patchByte(delaySend)] = 40;
    v[patchByte(fxOrder)] = static_cast<uint8_t>(p % 2);
    v[patchByte(boost)] = 60;
    v[patchByte(chanDistMode)] = 2;  // clip
    v[patchByte(chanDistInputGain)] = 30;
    v[patchByte(chanDistParam1)] = 110;
    v[patchByte(chanDistParam2)] = 64;
    const uint8_t chorus[7] = {90, 70, 40, 50, 30, 60, 32};
    for (int i = 0; i < 7; ++i) v[patchByte(chorusAmount) + i] = chorus[i];
    const uint8_t comp[9] = {2, 1, 1, 5, 80, 90, 20, 60, 64};
    for (int i = 0; i < 9; ++i) v[patchByte(compMode) + i] = comp[i];
    patches[p].polyphony = 4;
    patches[p].routes = {{0, 127, env1Amplify}, {10, 80, filter1Cutoff}, {11, 70, osc1Color}, {9, 90, filter2Cutoff}};
  }
  return writePatchMap(patches);
}

// 64 voices, four on each channel, every unit on, all sounding.
std::unique_ptr<SynthEngine> fullEngine(const std::vector<uint8_t>& patchMap) {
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
  return engine;
}

bool allSounding(const SynthEngine* engine) {
  int32_t counts[17];
  getVoiceCounts(engine, counts);
  return counts[16] == 64;
}

void BM_Engine64VoicesAllUnits(benchmark::State& state) {
  const std::vector<uint8_t> patchMap = fullPatchMap();
  std::unique_ptr<SynthEngine> engine = fullEngine(patchMap);
  std::vector<float> out(2 * kChunk);
  uint64_t frames = 0;
  for (auto _ : state) {
    render(engine.get(), out.data(), kChunk, nullptr, false);
    frames += kChunk;
    benchmark::DoNotOptimize(out.data());
  }
  if (!allSounding(engine.get())) state.SkipWithError("not all 64 voices are sounding");
  state.counters["realtime"] =
      benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Engine64VoicesAllUnits)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

#ifdef ORVO_HAVE_TASK_POOL
// The same over spans, a span a call, on state.range(0) threads; Closed:
// each span closed and rendered on a thread of its own while the calling
// thread records the next, as `orvo render` does, else flushed.
template <bool Closed>
void engine64VoicesOverSpans(benchmark::State& state) {
  const std::vector<uint8_t> patchMap = fullPatchMap();
  std::unique_ptr<SynthEngine> engine = fullEngine(patchMap);
  const int threads = static_cast<int>(state.range(0));
  tool::TaskPool pool(threads);
  const TaskRunner runner = pool.runner();
  setTaskRunner(engine.get(), threads > 1 ? &runner : nullptr);
  auto spans = std::make_unique<SpanStore>();
  setSpanStore(engine.get(), spans.get());
  std::binary_semaphore go{0};
  std::atomic<bool> stop{false};
  std::thread renderer([&] {
    for (;;) {
      go.acquire();
      if (stop) return;
      renderClosedSpan(spans.get());
    }
  });
  const uint32_t chunk = kSpanBlocks * static_cast<uint32_t>(getBlockLength(engine.get()));
  std::vector<float> out[2] = {std::vector<float>(2 * size_t{chunk}), std::vector<float>(2 * size_t{chunk})};
  uint64_t frames = 0;
  int current = 0;
  for (auto _ : state) {
    render(engine.get(), out[current].data(), chunk, nullptr, false);
    if (!Closed) {
      flushSpan(engine.get());
    } else if (closeSpan(engine.get())) {
      go.release();
    }
    current ^= 1;
    frames += chunk;
    benchmark::DoNotOptimize(out[current].data());
  }
  // The renderer stops before the store is let go.
  stop = true;
  go.release();
  renderer.join();
  setSpanStore(engine.get(), nullptr);
  if (!allSounding(engine.get())) state.SkipWithError("not all 64 voices are sounding");
  state.counters["realtime"] =
      benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
}

void BM_Engine64VoicesOverSpans(benchmark::State& state) { engine64VoicesOverSpans<false>(state); }
void BM_Engine64VoicesOverClosedSpans(benchmark::State& state) { engine64VoicesOverSpans<true>(state); }
BENCHMARK(BM_Engine64VoicesOverSpans)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Engine64VoicesOverClosedSpans)->Arg(2)->Arg(4)->Arg(8)->Arg(15)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace
