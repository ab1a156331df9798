// Playing a whole module through processEvents and render allocates nothing:
// every heap allocation of this program is counted while the module plays.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <tuple>
#include <vector>

#include "data/tune_module.h"
#include "format/module_reader.h"
#include "format/module_writer.h"
#include "engine_fixture.h"
#include "support/counted_allocation.h"

namespace orvo::test {
namespace {

// The event buffers of a module, one per tick that has records, with the
// frames to render before each; channel lists in the sequencer's order.
struct Timeline {
  // Parallel to buffers: framesBefore[i] frames are rendered, then buffers[i] is processed.
  std::vector<uint32_t> framesBefore;
  std::vector<std::vector<uint8_t>> buffers;
  TuneModule view;
};

// Builds the whole timeline up front, because the vectors it fills allocate freely and must be
// finished before counting starts. Failures are reported with EXPECT, as ASSERT cannot be used in
// a function that returns a value.
Timeline timeline(const uint8_t* module, size_t size) {
  Timeline t;
  Tune tune;
  std::string error;
  EXPECT_TRUE(readTune(module, size, tune, error)) << error;
  EXPECT_TRUE(parse(t.view, module));
  // Microseconds per beat; the first tempo event, or 500000 without one, holds for the whole
  // timeline.
  const uint32_t tempo = tune.globalEvents.empty() ? 500000 : tune.globalEvents[0].tempo;
  // (tick, channel, list order, record): record order inside a list is kept.
  std::vector<std::tuple<uint32_t, int, int, uint32_t, std::vector<uint8_t>>> records;
  for (int c = 0; c < kChannelCount; ++c) {
    const TuneChannel& ch = tune.channels[c];
    // order ranks the lists that share a tick and channel; values is how many value bytes follow
    // the status and controller bytes.
    struct List {
      const std::vector<TuneRecord>* records;
      int order, values;
      uint8_t status, controller;
    };
    // Programs rank first and notes last, so a note on the same tick as a program change comes
    // after it.
    std::vector<List> lists = {{&ch.notes, 9, 2, static_cast<uint8_t>(0x90 | c), 0},
                               {&ch.programs, 0, 1, static_cast<uint8_t>(0xC0 | c), 0},
                               {&ch.bends, 8, 2, static_cast<uint8_t>(0xE0 | c), 0}};
    for (int k = 1; k <= kControllersPerChannel; ++k)
      lists.push_back({&ch.controllers[k - 1], k, 1, static_cast<uint8_t>(0xB0 | c), static_cast<uint8_t>(k)});
    for (const List& l : lists) {
      for (uint32_t i = 0; i < l.records->size(); ++i) {
        const TuneRecord& r = (*l.records)[i];
        std::vector<uint8_t> msg = {l.status};
        // Controllers are numbered from 1, so 0 can mark a list whose messages carry no controller
        // byte.
        if (l.controller) msg.push_back(l.controller);
        for (int v = 0; v < l.values; ++v) msg.push_back(r.value[v]);
        records.emplace_back(r.time, c, l.order, i, std::move(msg));
      }
    }
  }
  // The message bytes stay out of the key; the record index already settles ties within a list.
  std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) {
    return std::tie(std::get<0>(a), std::get<1>(a), std::get<2>(a), std::get<3>(a)) <
           std::tie(std::get<0>(b), std::get<1>(b), std::get<2>(b), std::get<3>(b));
  });
  // With 500000 and 96 ticks per beat this is 22050 / 96 = 229.6875 frames.
  const double framesPerTick = 44100.0 * tempo / (1e6 * tune.ticksPerBeat);
  uint32_t lastTick = 0;
  for (size_t i = 0; i < records.size();) {
    const uint32_t tick = std::get<0>(records[i]);
    std::vector<uint8_t> buffer;
    // This inner loop is what advances i; it takes at least one record, so the outer loop ends.
    for (; i < records.size() && std::get<0>(records[i]) == tick; ++i) {
      const std::vector<uint8_t>& msg = std::get<4>(records[i]);
      buffer.insert(buffer.end(), msg.begin(), msg.end());
    }
    // One 0xFD closes the buffer after all messages of the tick.
    buffer.push_back(0xFD);
    // The first buffer plays at once, whatever its tick. Later gaps are cut to whole frames, so
    // one tick of 229.6875 frames gives 229.
    t.framesBefore.push_back(t.buffers.empty() ? 0 : static_cast<uint32_t>((tick - lastTick) * framesPerTick));
    t.buffers.push_back(std::move(buffer));
    lastTick = tick;
  }
  return t;
}

TEST(NoAllocation, AWholeModulePlaysWithoutTouchingTheHeap) {
  const Timeline t = timeline(tuneModule, tuneModuleSize);
  // Keeps the test from passing on a nearly empty timeline.
  ASSERT_GT(t.buffers.size(), 10u);
  auto engine = std::make_unique<SynthEngine>();
  std::vector<float> out(2 * 4096);
  init(engine.get(), t.view.patchMap, kNominalSampleRate, 1);
  setGlobals(engine.get(), t.view.globalParams);
  const char* texts[kSpeechTexts];
  for (const char*& s : texts) s = " ";
  setTexts(*speechInstance(engine.get()), texts);

  // The counter sees what it is meant to see.
  allocations = 0;
  // Calling the operators directly matters: a compiler may drop an unused new expression, but not
  // these calls.
  counting = true;
  ::operator delete(::operator new(16));
  counting = false;
  ASSERT_GE(allocations.load(), 1);

  int maxVoices = 0;
  allocations = 0;
  counting = true;
  for (size_t i = 0; i < t.buffers.size(); ++i) {
    // Long gaps are split to fit out, which holds 4096 stereo frames: 10000 becomes 4096, 4096 and
    // 1808. A gap of 0 renders nothing.
    for (uint32_t left = t.framesBefore[i]; left > 0;) {
      const uint32_t n = std::min<uint32_t>(left, 4096);
      render(engine.get(), out.data(), n, nullptr, false);
      left -= n;
    }
    processEvents(engine.get(), t.buffers[i].data());
    int32_t counts[kChannelCount + 1];
    getVoiceCounts(engine.get(), counts);
    maxVoices = std::max(maxVoices, static_cast<int>(counts[kChannelCount]));
  }
  // Another 163840 frames, so what still sounds after the last event is counted too.
  for (int i = 0; i < 40; ++i) render(engine.get(), out.data(), 4096, nullptr, false);
  // Counting stops before the checks, since the test framework may allocate.
  counting = false;
  EXPECT_EQ(allocations.load(), 0);
  EXPECT_GT(maxVoices, 2);  // the module really played
}

}  // namespace
}  // namespace orvo::test
