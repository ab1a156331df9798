// The lane renderer's filter stage at each vector width: nanoseconds per
// voice-sample (the per_voice_sample counter) for the ladder and the
// state-variable filter, 8 and 64 voices of one mode, and both families
// mixed (half ladders, half state-variable filters, their modes in turn),
// 128 frames a call, the moves between the voices' buffers and the lanes
// included.
//
//   taskset -c 3 orvo_bench --benchmark_filter=FilterLanes
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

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
