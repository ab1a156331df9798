// Rendering over spans against block by block: the same event calls and
// render calls into two engines, one of them with a span store attached and
// flushed at odd moments, give the same samples, counts and voices.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <semaphore>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "synth/engine/span_render.h"

namespace orvo {
namespace {

using test::EngineRig;
using test::PatchSpec;

// Patches whose running state events reset in every way: the three key
// sync modes, noise, ladder and state-variable filters, a decimator, an LFO
// on the pitch, and aux buses sent and read (an oscillator and a return);
// channel parameters that move with an LFO and a controller; a silent
// oscillator whose mode a controller moves in and out of the aux modes, so
// that a sounding voice goes from the groups' tasks to its strip's and
// back, its running state with it.
std::vector<PatchSpec> patches() {
  PatchSpec free, synced, restarted, sender, reader;
  free.set(param::filter1Mode, 6).set(param::filter1Cutoff, 70).set(param::filter1Resonance, 90);
  free.set(param::lfo1Mode, 3).set(param::lfo1Rate, 90).set(param::lfo1Amplify, 127);
  constexpr uint8_t kLfo1 = static_cast<uint8_t>(ModSource::Lfo1);
  free.route(kLfo1, 80, param::osc1Detune).route(kLfo1, 100, patchByte(param::chanVolume));
  synced.set(param::voiceKeySync, 1).set(param::osc1Mode, 1).set(param::osc2Mode, 4).set(param::osc2Volume, 60);
  synced.route(1 /* controller 1 */, 127, patchByte(param::chorusAmount));
  synced.set(param::osc3Mode, 5).set(param::osc3Volume, 0).route(1, 66, param::osc3Mode);
  synced.set(param::filter1Mode, 1).set(param::filter1Cutoff, 60).set(param::distMode, 4).set(param::distParam1, 90);
  restarted.set(param::voiceKeySync, 2).set(param::osc1Mode, 2).set(param::env1Release, 60);
  restarted.set(param::filter1Mode, 2).set(param::filterRouting, 2).set(param::filter2Mode, 7);
  sender.set(param::osc1Mode, 1).set(patchByte(param::auxASend), 100).set(patchByte(param::auxBSend), 40);
  reader.set(param::osc1Mode, 6).set(patchByte(param::auxBReturn), 90);
  for (PatchSpec* p : {&free, &synced, &restarted, &sender, &reader}) p->set(param::env1Release, 40);
  return {free, synced, restarted, sender, reader};
}

struct Step {
  std::vector<uint8_t> events;
  uint32_t frames;
};

// Notes on five channels with sync, stealing (polyphony 4), a controller,
// all sound off, a program change, a system reset and the globals again
// after it.
std::vector<Step> script(bool withReaders) {
  std::vector<Step> steps;
  uint32_t seed = 12345;
  const auto next = [&](uint32_t n) {
    seed = seed * 1664525u + 1013904223u;
    return (seed >> 8) % n;
  };
  steps.push_back({{0xC1, 1, 0xC2, 2, 0xC3, static_cast<uint8_t>(withReaders ? 3 : 0), 0xC4,
                    static_cast<uint8_t>(withReaders ? 4 : 1)},
                   0});
  for (int i = 0; i < 400; ++i) {
    Step s;
    const uint8_t ch = static_cast<uint8_t>(next(5));
    const uint8_t note = static_cast<uint8_t>(36 + next(36));
    s.events = {static_cast<uint8_t>(0x90 | ch), note, static_cast<uint8_t>(1 + next(126))};
    if (next(3) == 0) s.events.insert(s.events.end(), {static_cast<uint8_t>(0x80 | next(5)), note, 0});
    if (i % 10 == 3) s.events.insert(s.events.end(), {0xB1, 1, static_cast<uint8_t>(next(128))});
    if (i == 150) s.events.insert(s.events.end(), {0xB1, 120, 0});
    if (i == 220) s.events.insert(s.events.end(), {0xC0, 2});
    if (i == 300) s.events.push_back(0xFF);
    s.frames = 1 + next(700);
    steps.push_back(s);
  }
  steps.push_back({{}, 44100});
  return steps;
}

// afterCall: after each render call, with the engine.
template <typename AfterCall>
void playWith(EngineRig& rig, const std::vector<Step>& steps, std::vector<float>& out, SpanStore* store,
          AfterCall afterCall) {
  out.clear();
  size_t total = 0;
  for (const Step& s : steps) total += s.frames;
  out.resize(2 * total);
  size_t at = 0;
  uint32_t calls = 0;
  for (const Step& s : steps) {
    if (!s.events.empty()) {
      rig.send(s.events);
      // A system reset leaves the globals to the host, and detaches the store.
      if (std::find(s.events.begin(), s.events.end(), 0xFF) != s.events.end()) {
        setGlobals(rig.engine.get(), rig.globals.data());
      }
    }
    render(rig.engine.get(), out.data() + 2 * at, s.frames, nullptr, false);
    at += s.frames;
    afterCall(rig.engine.get(), ++calls);
  }
  if (store != nullptr) setSpanStore(rig.engine.get(), nullptr);
}

void play(EngineRig& rig, const std::vector<Step>& steps, std::vector<float>& out, SpanStore* store,
          uint32_t flushEvery) {
  playWith(rig, steps, out, store, [&](SynthEngine* engine, uint32_t calls) {
    if (store != nullptr && calls % flushEvery == 0) flushSpan(engine);
  });
}

// The same samples and voices in use.
void expectSame(EngineRig& plain, const std::vector<float>& expected, EngineRig& spans,
                const std::vector<float>& got) {
  ASSERT_EQ(got.size(), expected.size());
  EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)), 0);
  int32_t a[kChannelCount + 1], b[kChannelCount + 1];
  getVoiceCounts(plain.engine.get(), a);
  getVoiceCounts(spans.engine.get(), b);
  EXPECT_EQ(std::memcmp(a, b, sizeof a), 0);
}

TEST(Spans, SameSamplesAsBlockByBlock) {
  for (const bool readers : {false, true}) {
    SCOPED_TRACE(readers ? "aux buses read" : "no aux bus read");
    const std::vector<Step> steps = script(readers);
    EngineRig plain(patches());
    std::vector<float> expected;
    play(plain, steps, expected, nullptr, 1);
    // Flushed after every call, now and then, and only when the store is full.
    for (const uint32_t flushEvery : {1u, 7u, 1000000u}) {
      SCOPED_TRACE(flushEvery);
      EngineRig spans(patches());
      auto store = std::make_unique<SpanStore>();
      setSpanStore(spans.engine.get(), store.get());
      std::vector<float> got;
      play(spans, steps, got, store.get(), flushEvery);
      expectSame(plain, expected, spans, got);
    }
  }
}

// A global delay whose feedback (past the range) runs away, into the reverb
// and the master chain: the guard resets the master's units again and again,
// and the reverb and the delay render ahead of the chain only while their
// state is finite.
TEST(Spans, MasterUnitsThatTurnNonFinite) {
  const std::vector<Step> steps = script(false);
  const auto rig = [] {
    auto r = std::make_unique<EngineRig>(patches());
    r->globals[param::reverbTime] = 120;
    r->globals[param::reverbInputGain] = 127;
    r->globals[param::delayAmount] = 127;
    r->globals[param::delayFeedback] = 255;
    r->globals[param::delayTimeLeft] = 1;
    r->globals[param::delayTimeRight] = 2;
    r->globals[param::masterCompMode] = 1;
    setGlobals(r->engine.get(), r->globals.data());
    return r;
  };
  std::unique_ptr<EngineRig> plain = rig();
  std::vector<float> expected;
  play(*plain, steps, expected, nullptr, 1);
  uint32_t mended[2], resets[2];
  getNonFiniteCounts(plain->engine.get(), &mended[0], &resets[0]);
  ASSERT_GT(resets[0], 10u);
  for (const uint32_t flushEvery : {1u, 1000000u}) {
    SCOPED_TRACE(flushEvery);
    std::unique_ptr<EngineRig> spans = rig();
    auto store = std::make_unique<SpanStore>();
    setSpanStore(spans->engine.get(), store.get());
    std::vector<float> got;
    play(*spans, steps, got, store.get(), flushEvery);
    expectSame(*plain, expected, *spans, got);
    getNonFiniteCounts(spans->engine.get(), &mended[1], &resets[1]);
    EXPECT_EQ(mended[1], mended[0]);
    EXPECT_EQ(resets[1], resets[0]);
  }
}

// Closed after every call and rendered on a thread of its own while the
// next calls record: three calls in four end on a block's end, so that
// their spans render beside the control step; the others are flushed.
TEST(Spans, ClosedSpansRenderBesideTheControlStep) {
  for (const bool readers : {false, true}) {
    SCOPED_TRACE(readers ? "aux buses read" : "no aux bus read");
    std::vector<Step> steps = script(readers);
    EngineRig plain(patches());
    const uint32_t block = static_cast<uint32_t>(getBlockLength(plain.engine.get()));
    uint64_t at = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
      if (i % 4 != 3) steps[i].frames = block * (steps[i].frames / 128) + (block - at % block);
      at += steps[i].frames;
    }
    std::vector<float> expected;
    play(plain, steps, expected, nullptr, 1);
    EngineRig spans(patches());
    auto store = std::make_unique<SpanStore>();
    setSpanStore(spans.engine.get(), store.get());
    std::binary_semaphore go{0};
    std::atomic<bool> stop{false};
    int closed = 0;
    std::thread renderer([&] {
      for (;;) {
        go.acquire();
        if (stop) return;
        renderClosedSpan(store.get());
      }
    });
    std::vector<float> got;
    // The store is let go once the renderer has stopped.
    playWith(spans, steps, got, nullptr, [&](SynthEngine* engine, uint32_t) {
      if (!closeSpan(engine)) return;
      ++closed;
      go.release();
    });
    stop = true;
    go.release();
    renderer.join();
    setSpanStore(spans.engine.get(), nullptr);
    EXPECT_GT(closed, 100);
    expectSame(plain, expected, spans, got);
  }
}

// Attached after a block has begun and let go before the next, then block
// by block again: the running state goes back to the engine whole.
TEST(Spans, AttachAndDetachInsideABlock) {
  const std::vector<Step> steps = script(false);
  EngineRig plain(patches());
  std::vector<float> expected;
  play(plain, steps, expected, nullptr, 1);
  EngineRig mixed(patches());
  auto store = std::make_unique<SpanStore>();
  std::vector<float> got(expected.size());
  size_t at = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    if (i % 50 == 10) setSpanStore(mixed.engine.get(), store.get());
    if (i % 50 == 40) setSpanStore(mixed.engine.get(), nullptr);
    if (!steps[i].events.empty()) mixed.send(steps[i].events);
    if (std::find(steps[i].events.begin(), steps[i].events.end(), 0xFF) != steps[i].events.end()) {
      setGlobals(mixed.engine.get(), mixed.globals.data());
    }
    render(mixed.engine.get(), got.data() + 2 * at, steps[i].frames, nullptr, false);
    at += steps[i].frames;
  }
  setSpanStore(mixed.engine.get(), nullptr);
  EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)), 0);
}

}  // namespace
}  // namespace orvo
