// The lane renderer's filter stage at each vector width: nanoseconds per
// voice-sample (the per_voice_sample counter) for the ladder and the
// state-variable filter, 8 and 64 voices of one mode, and both families
// mixed (half ladders, half state-variable filters, their modes in turn),
// 128 frames a call, the moves between the voices' buffers and the lanes
// included.
//
// BM_VoicePath: the whole voice path (renderVoicesApart) at the width in
// use (ORVO_SIMD), 128 frames a call, for voices set up as the compiled-in
// tune's usually are: most with a state-variable filter 1 alone, some
// parallel with a ladder as filter 2, some serial from a ladder into a
// peak filter, noise and overdrive on a few.
//
//   taskset -c 3 orvo_bench --benchmark_filter='FilterLanes|VoicePath'
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "format/params.h"
#include "synth/engine/voice.h"
#include "synth/units/simd.h"

namespace {

using namespace orvo;

constexpr int kFrames = 128;

void filterLanes(benchmark::State& state, SimdWidth width, int mode) {
  if (!simdWidthAvailable(width)) {
    state.SkipWithError((std::string("this CPU lacks ") + simdWidthName(width)).c_str());
    return;
  }
  const int voices = static_cast<int>(state.range(0));
  const SampleRateConstants rates = sampleRateConstantsFor(44100);
  std::vector<Filter> filters(voices);
  std::vector<std::vector<float>> buffers(voices, std::vector<float>(kFrames));
  std::vector<Filter*> f;
  std::vector<float*> b;
  for (int k = 0; k < voices; ++k) {
    init(filters[k], rates);
    // Mode 0: ladders and state-variable filters of every mode in turn.
    const int m = mode != 0 ? mode : (k % 2 == 0 ? 6 + k / 2 % 2 : 1 + k / 2 % 5);
    const float p[3] = {static_cast<float>(m), static_cast<float>(60 + k % 40), static_cast<float>(30 + k % 50)};
    set(filters[k], p);
    f.push_back(&filters[k]);
    b.push_back(buffers[k].data());
  }
  uint32_t seed = 1;
  for (auto& buf : buffers) {
    for (float& x : buf) {
      seed = seed * 196314165u + 907633515u;
      x = static_cast<float>(seed >> 8) * 1.0e-7f - 0.8f;
    }
  }
  // In place: each call filters the last call's output.
  for (auto _ : state) {
    renderFilterLanes(width, f.data(), voices, b.data(), kFrames);
    benchmark::DoNotOptimize(b.data());
  }
  state.counters["per_voice_sample"] = benchmark::Counter(
      static_cast<double>(voices) * kFrames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// Voice n of the mix: its routing and filters by n % 12.
void voicePathParams(int n, float* p) {
  namespace P = param;
  for (int i = 0; i < kVoiceParamCount; ++i) p[i] = 0.0f;
  struct Kind {
    uint8_t routing, filter1, filter2, distortion, noise;
  };
  constexpr Kind kKinds[12] = {{2, 3, 6, 0, 0}, {2, 1, 6, 0, 1}, {2, 3, 6, 1, 0}, {1, 6, 5, 0, 0},
                               {0, 6, 0, 0, 1}, {0, 3, 0, 0, 0}, {0, 1, 0, 1, 0}, {0, 3, 0, 0, 1},
                               {0, 2, 0, 0, 0}, {0, 3, 0, 0, 0}, {0, 5, 0, 0, 0}, {0, 1, 0, 0, 0}};
  const Kind& k = kKinds[n % 12];
  p[P::pan] = static_cast<float>(20 + 13 * n % 90);
  p[P::transpose] = 64;
  p[P::osc1Mode] = static_cast<float>(1 + n % 2);
  p[P::osc1Transpose] = 64;
  p[P::osc1Detune] = static_cast<float>(50 + n);
  p[P::osc1Color] = static_cast<float>(30 + 7 * n % 60);
  p[P::osc1Volume] = 100;
  p[P::osc2Mode] = 1;
  p[P::osc2Transpose] = 76;
  p[P::osc2Detune] = 70;
  p[P::osc2Color] = 64;
  p[P::osc2Volume] = 60;
  p[P::osc3Mode] = static_cast<float>(k.noise != 0 ? 4 : 0);
  p[P::osc3Transpose] = 64;
  p[P::osc3Detune] = 64;
  p[P::osc3Color] = 60;
  p[P::osc3Volume] = 40;
  p[P::filter1Mode] = k.filter1;
  p[P::filter1Cutoff] = static_cast<float>(60 + 5 * n % 60);
  p[P::filter1Resonance] = static_cast<float>(40 + 3 * n % 80);
  p[P::filter2Mode] = k.filter2;
  p[P::filter2Cutoff] = static_cast<float>(90 - 4 * n % 50);
  p[P::filter2Resonance] = static_cast<float>(20 + 9 * n % 90);
  p[P::filterRouting] = k.routing;
  p[P::filterBalance] = 64;
  p[P::distMode] = k.distortion;
  p[P::distInputGain] = 60;
  p[P::env1Attack] = 10;
  p[P::env1Decay] = 60;
  p[P::env1Sustain] = 90;
  p[P::env1SustainTime] = 127;
  p[P::env1Release] = 60;
  p[P::env1Amplify] = 127;
  p[P::lfo1Rate] = 64;
  p[P::lfo2Rate] = 64;
}

void BM_VoicePath(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const SampleRateConstants rates = sampleRateConstantsFor(44100);
  std::vector<Voice> voices(count);
  std::vector<Voice*> list;
  std::vector<std::vector<float>> outputs(count, std::vector<float>(2 * kFrames));
  std::vector<float*> outs;
  SeedSequence seeds{7};
  float p[kVoiceParamCount];
  for (int n = 0; n < count; ++n) {
    init(voices[n], rates, seeds);
    voicePathParams(n, p);
    applyParams(voices[n], p);
    noteOn(voices[n], 40 + 3 * n % 36, 100);
    list.push_back(&voices[n]);
    outs.push_back(outputs[n].data());
  }
  const float aux[2 * maxBlockFrames] = {};
  const VoiceBuffers buffers{nullptr, nullptr, aux, aux};
  for (auto _ : state) {
    for (Voice* v : list) tick(*v);
    renderVoicesApart(list.data(), outs.data(), count, buffers, kFrames);
    benchmark::DoNotOptimize(outs.data());
  }
  state.SetLabel(simdWidthName(simdWidth()));
  state.counters["per_voice_sample"] = benchmark::Counter(
      static_cast<double>(count) * kFrames, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_VoicePath)->Arg(2)->Arg(12)->Arg(24);

const int kRegistered = [] {
  for (int w = 0; w < kSimdWidthCount; ++w) {
    const SimdWidth width = static_cast<SimdWidth>(w);
    for (const auto& [name, mode] : {std::pair{"Ladder", 6}, std::pair{"StateVariable", 1}, std::pair{"Mixed", 0}}) {
      const std::string title = std::string("BM_FilterLanes/") + name + "/" + simdWidthName(width);
      benchmark::RegisterBenchmark(title.c_str(), filterLanes, width, mode)->Arg(8)->Arg(64);
    }
  }
  return 0;
}();

}  // namespace
