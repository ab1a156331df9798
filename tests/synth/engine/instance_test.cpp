// Each engine is a record of its own: its rate, its tables and its random
// seeds live inside it, so engines at different rates, on one thread or on
// two, render exactly what each renders alone. The rate rule refuses what the
// buffers cannot hold.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "engine_fixture.h"
#include "synth/speech/speech_synth.h"
#include "synth/units/numeric.h"

namespace orvo::test {
namespace {

using namespace param;

constexpr auto kSourceLfo1 = static_cast<uint8_t>(ModSource::Lfo1);

// Every rate-dependent part at work: filters, noise colour, bass boost,
// chorus, DC blockers, reverb and delay, and the speech channel.
std::vector<PatchSpec> ratePatches() {
  PatchSpec saw;
  saw.set(osc1Mode, 1).set(osc1Color, 40).set(filter1Mode, 1).set(filter1Cutoff, 90);
  saw.set(filter1Resonance, 70).set(patchByte(boost), 80).set(patchByte(chorusAmount), 96).set(patchByte(reverbSend), 100).set(patchByte(delaySend), 60);
  PatchSpec noise;
  noise.set(osc1Mode, 4).set(osc1Color, 60).set(filter1Mode, 6).set(filter1Cutoff, 110);
  noise.set(filter1Resonance, 50).set(pan, 30);
  return {saw, noise};
}

std::vector<uint8_t> rateGlobals() {
  std::vector<uint8_t> g = neutralGlobals();
  g[param::reverbTime] = 90;
  g[param::reverbHighDamp] = 60;
  g[param::reverbInputGain] = 100;
  g[param::delayAmount] = 90;
  g[param::delayFeedback] = 80;
  g[param::delayTimeLeft] = 50;
  g[param::delayTimeRight] = 70;
  return g;
}

const char* const kTexts[kSpeechTexts] = {"aa ee oo"};

struct Rig {
  std::unique_ptr<SynthEngine> engine{new SynthEngine};
  std::vector<uint8_t> patchMap = buildPatchMap(ratePatches());
  std::vector<uint8_t> globals = rateGlobals();

  explicit Rig(int32_t rate, uint32_t seed = 1) {
    EXPECT_TRUE(init(engine.get(), patchMap.data(), rate, seed));
    setGlobals(engine.get(), globals.data());
    setTexts(*speechInstance(engine.get()), kTexts);
    const uint8_t events[] = {0x90, 48, 100, 60, 90, 0xC1, 1, 0x91, 72, 80, 0x9F, 57, 100, 0xFD};
    processEvents(engine.get(), events);
  }
  std::vector<float> renderFrames(uint32_t frames) {
    std::vector<float> out(2 * frames);
    render(engine.get(), out.data(), frames, nullptr, false);
    return out;
  }
};

constexpr uint32_t kFrames = 20000;
constexpr uint32_t kSlice = 1000;

std::vector<float> alone(int32_t rate) { return Rig(rate).renderFrames(kFrames); }

TEST(Instance, EnginesAtDifferentRatesRenderAsAlone) {
  const std::vector<float> at44 = alone(44100);
  const std::vector<float> at22 = alone(22050);
  const std::vector<float> at96 = alone(96000);
  ASSERT_NE(at44, at22);

  // Interleaved on one thread; each init comes after the other engine's.
  Rig a(44100);
  Rig b(22050);
  std::vector<float> gotA, gotB;
  for (uint32_t done = 0; done < kFrames; done += kSlice) {
    const std::vector<float> x = a.renderFrames(kSlice);
    gotA.insert(gotA.end(), x.begin(), x.end());
    if (done == kFrames / 2) Rig(96000).renderFrames(kSlice);  // a third engine comes and goes
    const std::vector<float> y = b.renderFrames(kSlice);
    gotB.insert(gotB.end(), y.begin(), y.end());
  }
  EXPECT_EQ(gotA, at44);
  EXPECT_EQ(gotB, at22);

  // Side by side on two threads.
  std::vector<float> t44, t96;
  std::thread first([&] { t44 = alone(44100); });
  std::thread second([&] { t96 = alone(96000); });
  first.join();
  second.join();
  EXPECT_EQ(t44, at44);
  EXPECT_EQ(t96, at96);
}

TEST(Instance, RateRule) {
  const struct {
    int32_t rate;
    bool supported;
  } cases[] = {{0, false},     {-44100, false}, {1000, false}, {22049, false}, {22050, true}, {44100, true},
               {48000, true},  {96000, true},   {96468, true}, {96469, false}, {192000, false}};
  for (const auto& c : cases) EXPECT_EQ(sampleRateSupported(c.rate), c.supported) << c.rate;
  // The highest rate is the last whose block fits the buffers.
  EXPECT_EQ(blockLengthFor(kHighestSampleRate), maxBlockFrames);
  EXPECT_GT(blockLengthFor(kHighestSampleRate + 1), maxBlockFrames);

  // A refused rate leaves the record as it was.
  auto engine = std::make_unique<SynthEngine>();
  std::memset(static_cast<void*>(engine.get()), 0x5A, sizeof(SynthEngine));
  const std::vector<uint8_t> patchMap = buildPatchMap({PatchSpec{}});
  for (int32_t rate : {0, 22049, 96469, 192000}) {
    EXPECT_FALSE(init(engine.get(), patchMap.data(), rate, 1)) << rate;
    const auto* bytes = reinterpret_cast<const unsigned char*>(engine.get());
    for (size_t i = 0; i < sizeof(SynthEngine); ++i) ASSERT_EQ(bytes[i], 0x5A) << rate << " byte " << i;
  }
}

// A sample-and-hold LFO on the oscillator's volume.
std::vector<float> renderRandomWave(uint32_t seed) {
  PatchSpec p;
  p.set(lfo1Mode, 4).set(lfo1Rate, 110).set(lfo1Amplify, 127).route(kSourceLfo1, 127, osc1Volume);
  EngineRig rig({p});
  EXPECT_TRUE(init(rig.engine.get(), rig.patchMap.data(), kNominalSampleRate, seed));
  setGlobals(rig.engine.get(), rig.globals.data());
  rig.send({0x90, 60, 100, 64, 100});
  return rig.renderFrames(30000);
}

TEST(Instance, TheSeedDecidesTheRandomWave) {
  const std::vector<float> one = renderRandomWave(1);
  EXPECT_EQ(renderRandomWave(1), one);
  EXPECT_NE(renderRandomWave(2), one);
}

}  // namespace
}  // namespace orvo::test
