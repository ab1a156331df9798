// The block render loop: slicing, output forms, the add flag, block-aligned
// events, freeing, aux buses and sends, meters and the floating-point guard.
#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <utility>

#include "engine_fixture.h"
#include "synth/engine/engine_internal.h"
#include "synth/units/numeric.h"

#if defined(__SSE2__) || defined(__x86_64__)
#include <xmmintrin.h>
#endif

namespace orvo::test {
namespace {

// A chord of saw, pulse and noise voices on two channels, panned apart.
std::vector<PatchSpec> busyPatches() {
  PatchSpec a;
  a.set(param::osc1Mode, 1).set(param::osc1Color, 20).set(param::osc2Mode, 2).set(param::pan, 20);
  a.set(param::env1Attack, 40).set(param::env1Decay, 70).set(param::env1Sustain, 60).set(param::env1Release, 80);
  PatchSpec b;
  b.set(param::osc1Mode, 4).set(param::osc1Color, 90).set(param::pan, 110).set(patchByte(param::boost), 90);
  return {a, b};
}

void startChord(EngineRig& rig) { rig.send({0x90, 48, 100, 55, 90, 0xC1, 1, 0x91, 72, 80}); }

double energy(const std::vector<float>& v, int side) {
  double sum = 0.0;
  for (size_t i = side; i < v.size(); i += 2) sum += static_cast<double>(v[i]) * v[i];
  return sum;
}

TEST(Render, BlocksDoNotDependOnHowCallsAreSliced) {
  constexpr uint32_t kFrames = 3000;
  EngineRig whole(busyPatches());
  startChord(whole);
  const std::vector<float> expected = whole.renderFrames(kFrames);
  ASSERT_GT(energy(expected, 0), 1.0);
  for (uint32_t slice : {1u, 7u, 127u, 129u, 300u}) {
    SCOPED_TRACE(slice);
    EngineRig rig(busyPatches());
    startChord(rig);
    std::vector<float> got(2 * kFrames);
    for (uint32_t done = 0; done < kFrames;) {
      const uint32_t n = std::min(slice, kFrames - done);
      render(rig.engine.get(), got.data() + 2 * done, n, nullptr, false);
      done += n;
    }
    EXPECT_EQ(got, expected);
  }
}

TEST(Render, TwoPointerFormAndAddFlag) {
  EngineRig reference(busyPatches());
  startChord(reference);
  const std::vector<float> ref = reference.renderFrames(600);

  EngineRig split(busyPatches());
  startChord(split);
  std::vector<float> left(600), right(600);
  render(split.engine.get(), left.data(), 600, right.data(), false);
  for (int i = 0; i < 600; ++i) {
    ASSERT_EQ(left[i], ref[2 * i]);
    ASSERT_EQ(right[i], ref[2 * i + 1]);
  }

  // Two successive add calls into one buffer sum the two stretches.
  EngineRig adder(busyPatches());
  startChord(adder);
  std::vector<float> sum(2 * 300, 0.25f);
  render(adder.engine.get(), sum.data(), 300, nullptr, true);
  render(adder.engine.get(), sum.data(), 300, nullptr, true);
  for (int i = 0; i < 600; ++i) ASSERT_EQ(sum[i], (0.25f + ref[i]) + ref[600 + i]) << i;

  // A call for no frames does not even run the block tick.
  render(adder.engine.get(), sum.data(), 0, nullptr, false);
  EXPECT_EQ(adder.e().blockRemaining, 128 - 600 % 128);
}

TEST(Render, SilentUntilGlobalsAreLoaded) {
  EngineRig rig(busyPatches());
  init(rig.engine.get(), rig.patchMap.data(), kNominalSampleRate, 1);
  startChord(rig);
  for (float s : rig.renderFrames(1000)) ASSERT_EQ(s, 0.0f);
}

TEST(Render, EventsTakeEffectAtTheNextBlock) {
  EngineRig rig(busyPatches());
  const std::vector<float> before = rig.renderFrames(10);
  startChord(rig);
  const std::vector<float> after = rig.renderFrames(300);
  for (float s : before) EXPECT_EQ(s, 0.0f);
  for (int i = 0; i < 2 * (128 - 10); ++i) ASSERT_EQ(after[i], 0.0f) << i;
  EXPECT_NE(after[2 * (128 - 10) + 2], 0.0f);
}

TEST(Render, NoteEndedBeforeItsFirstTickIsFreedUnheard) {
  PatchSpec p;
  p.set(param::voiceKeySync, 2);  // starts from silence
  EngineRig rig({p});
  rig.send({0x90, 60, 100, 0x80, 60, 0});
  for (float s : rig.renderFrames(256)) ASSERT_EQ(s, 0.0f);
  EXPECT_EQ(rig.e().voiceChannel[0], -1);
}

TEST(Render, PanSendsAuxBusesAndReturns) {
  PatchSpec left;
  left.set(param::pan, 0);
  EngineRig panned({left});
  panned.send({0x90, 72, 100});
  const std::vector<float> out = panned.renderFrames(4096);
  EXPECT_GT(energy(out, 0), 10.0);
  EXPECT_LT(energy(out, 1), 1e-6);

  // Program 0 sends to aux A only; program 1 is a near-silent voice that
  // returns aux A at full level.
  PatchSpec sender;
  sender.set(patchByte(param::chanVolume), 0).set(patchByte(param::auxASend), 127).set(patchByte(param::reverbSend), 127);
  PatchSpec receiver;
  receiver.set(param::osc1Volume, 0).set(patchByte(param::auxAReturn), 127);
  const auto run = [&](int senderChannel, int receiverChannel, bool receiverPlays) {
    EngineRig rig({sender, receiver});
    rig.send({static_cast<uint8_t>(0xC0 | receiverChannel), 1, static_cast<uint8_t>(0x90 | senderChannel), 72,
              100});
    if (receiverPlays) rig.send({static_cast<uint8_t>(0x90 | receiverChannel), 60, 100});
    const std::vector<float> v = rig.renderFrames(4096);
    // The reverb send follows the channel volume; the aux send does not.
    EXPECT_EQ(rig.e().channels[senderChannel].reverbGain, 0.0f);
    EXPECT_GT(rig.e().channels[senderChannel].auxAGain, 0.0f);
    return energy(v, 0);
  };
  EXPECT_GT(run(0, 1, true), 1.0);    // a later channel hears the bus
  EXPECT_LT(run(1, 0, true), 1e-6);   // an earlier one does not
  EXPECT_LT(run(0, 1, false), 1e-6);  // a return needs a voice of its own
}

// On one thread the strips of a wave run eight channels at a time where they
// are alike (renderStrips); with a task runner each runs alone. Every kind of
// strip, more than eight of a kind, aux returns inside a group and several
// waves: the same samples and the same meters.
TEST(Render, StripsSideBySideAreTheStripsOneByOne) {
  const auto patch = [](int kind) {
    PatchSpec p;
    p.set(param::osc1Mode, 1).set(param::osc1Color, static_cast<uint8_t>(10 + 13 * kind));
    p.set(param::pan, static_cast<uint8_t>(8 * kind)).set(param::env1Release, 40);
    const auto chorus = [&p] {
      p.set(patchByte(param::chorusAmount), 100).set(patchByte(param::chorusFeedback), 80);
      p.set(patchByte(param::chorusDelayLeft), 20).set(patchByte(param::chorusDelayRight), 28);
      p.set(patchByte(param::chorusModRate), 70).set(patchByte(param::chorusModDepth), 50);
    };
    switch (kind) {
      case 1: chorus(); break;
      case 2: chorus(), p.set(patchByte(param::compMode), 2).set(patchByte(param::compThreshold), 40); break;
      case 3:
        p.set(patchByte(param::boost), 90).set(patchByte(param::chanDistMode), 1);
        p.set(patchByte(param::chanDistParam1), 100);  // the overdrive's output level
        break;
      case 4:
        chorus(), p.set(patchByte(param::fxOrder), 1).set(patchByte(param::chanDistMode), 2);
        p.set(patchByte(param::chanDistParam1), 90);  // the clip's output level
        break;
      case 5: p.set(patchByte(param::auxASend), 127).set(patchByte(param::auxBSend), 90); break;
      case 6: p.set(patchByte(param::auxAReturn), 100).set(patchByte(param::auxBReturn), 60); break;
      default: break;  // 0 and 7: the DC blockers alone
    }
    return p;
  };
  std::vector<PatchSpec> patches;
  for (int k = 0; k < 8; ++k) patches.push_back(patch(k));
  // Channels [from, to) play: 1 and 9 from 0 leave one strip alone from the
  // start (with its chorus), 11 one alone after its second blocker; from 11,
  // a wave begins with strips that have units between their blockers.
  const auto run = [&](const TaskRunner* runner, int from, int to) {
    EngineRig rig(patches);
    setMeterMode(rig.engine.get(), kMeterPeak);
    setTaskRunner(rig.engine.get(), runner);
    std::vector<uint8_t> ev;
    for (int c = from; c < to; ++c) {
      const int kind = c < 10 ? (c % 2 == 0 ? 1 : 0) : c - 8;  // ten of two kinds first, then the rest
      ev.insert(ev.end(), {static_cast<uint8_t>(0xC0 | c), static_cast<uint8_t>(kind),
                           static_cast<uint8_t>(0x90 | c), static_cast<uint8_t>(40 + 3 * c), 100});
    }
    rig.send(ev);
    std::vector<float> out = rig.renderFrames(3000);
    for (int c = 0; c < 16; ++c) {
      out.push_back(rig.e().channelMeters[c][0]);
      out.push_back(rig.e().channelMeters[c][1]);
    }
    return out;
  };
  const TaskRunner inOrder{[](void*, int32_t count, EngineTask task, void* arg) {
                             for (int32_t i = 0; i < count; ++i) task(arg, i);
                           },
                           nullptr};
  const std::pair<int, int> playing[] = {{0, 1}, {0, 9}, {0, 11}, {0, 13}, {0, 16}, {11, 16}};
  for (const auto& [from, to] : playing) {
    const std::vector<float> together = run(nullptr, from, to);
    const std::vector<float> apart = run(&inOrder, from, to);
    ASSERT_EQ(together.size(), apart.size());
    for (size_t i = 0; i < together.size(); ++i) {
      ASSERT_EQ(floatToBits(together[i]), floatToBits(apart[i])) << "channels " << from << " to " << to << ", sample " << i;
    }
    EXPECT_GT(energy(together, 0), 1.0) << from << " " << to;
  }
}

// Channels' sends and the sum of a channel's voices run several samples at a
// time: every frame count a block can have, each send on and off, several
// channels in a given order, against the plain sums sample by sample.
TEST(Render, SendsAndVoiceSumsAreThePlainSums) {
  auto engine = std::make_unique<SynthEngine>();
  SynthEngine& e = *engine;
  uint32_t seed = 3;
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(static_cast<int32_t>(seed)) * 4.65661287e-10f;
  };
  std::vector<float> buf(2 * maxBlockFrames), outs[3];
  for (float& x : buf) x = next();
  for (auto& o : outs) {
    o.resize(2 * maxBlockFrames);
    for (float& x : o) x = next();
  }
  for (const int frames : {1, 2, 3, 5, 7, 64, 93, 279}) {
    for (int sends = 0; sends < 16; ++sends) {
      // Three strips in the order given, each with its own sends on and off.
      const int channels[3] = {9, 3, 5};
      const int patterns[3] = {sends, 15 - sends, 15};
      for (int k = 0; k < 3; ++k) {
        Channel& ch = e.channels[channels[k]];
        const int p = patterns[k];
        ch.volume = 0.7f - 0.3f * static_cast<float>(k);
        ch.reverbGain = (p & 1) ? 0.3f + 0.1f * static_cast<float>(k) : 0.0f;
        ch.delayGain = (p & 2) ? -0.45f : 0.0f;
        ch.auxAGain = (p & 4) ? 0.2f : 0.0f;
        ch.auxBGain = (p & 8) ? 0.9f : 0.0f;
        for (int i = 0; i < 2 * frames; ++i) e.channelBuffers[channels[k]][i] = next();
      }
      float* targets[5] = {e.mixBuffer, e.reverbBus, e.delayBus, e.auxBusA, e.auxBusB};
      std::vector<float> expected[5];
      for (int t = 0; t < 5; ++t) {
        const int n = (t == 1 || t == 2) ? frames : 2 * frames;
        for (int i = 0; i < n; ++i) targets[t][i] = next();
        expected[t].assign(targets[t], targets[t] + n);
      }
      for (const int c : channels) {
        const Channel& ch = e.channels[c];
        const float* in = e.channelBuffers[c];
        const float gains[5] = {ch.volume, ch.reverbGain, ch.delayGain, ch.auxAGain, ch.auxBGain};
        for (int t = 0; t < 5; ++t) {
          if (gains[t] == 0.0f) continue;
          for (size_t i = 0; i < expected[t].size(); ++i) {
            const float x = (t == 1 || t == 2) ? in[2 * i] + in[2 * i + 1] : in[i];
            expected[t][i] = expected[t][i] + x * gains[t];
          }
        }
      }
      mixChannels(e, channels, 3, frames);
      for (int t = 0; t < 5; ++t) {
        for (size_t i = 0; i < expected[t].size(); ++i) {
          ASSERT_EQ(floatToBits(targets[t][i]), floatToBits(expected[t][i])) << frames << " " << sends << " " << t;
        }
      }
    }
    for (int count = 0; count <= 3; ++count) {
      std::vector<float> sum = buf, expected = buf;
      const float* list[3] = {outs[0].data(), outs[1].data(), outs[2].data()};
      for (int j = 0; j < 2 * frames; ++j) {
        for (int k = 0; k < count; ++k) expected[j] = expected[j] + list[k][j];
      }
      addVoiceOutputs(sum.data(), list, count, 2 * frames);
      for (size_t j = 0; j < sum.size(); ++j) ASSERT_EQ(floatToBits(sum[j]), floatToBits(expected[j])) << frames;
    }
  }
}

TEST(Render, MetersFollowTheMixAndIdleChannelsReadZero) {
  for (int32_t mode : {0, 1}) {
    SCOPED_TRACE(mode);
    EngineRig rig(busyPatches());
    setMeterMode(rig.engine.get(), mode);
    startChord(rig);
    const std::vector<float> out = rig.renderFrames(3 * 128);
    float expected[2] = {0.0f, 0.0f};
    for (int side = 0; side < 2; ++side) {
      if (mode == 0) {
        float m = 0.0f;
        for (int i = 0; i < 3 * 128; ++i) {
          m = std::max(m, std::fabs(out[2 * i + side]));
          m = m * 0.9999f;
        }
        expected[side] = m;
      } else {
        float s = 0.0f;
        for (int i = 2 * 128; i < 3 * 128; ++i) s = s + out[2 * i + side] * out[2 * i + side];
        expected[side] = s / 128.0f;
      }
    }
    float l = -1.0f, r = -1.0f;
    getMainMeter(rig.engine.get(), &l, &r);
    EXPECT_EQ(l, expected[0]);
    EXPECT_EQ(r, expected[1]);
    getChannelMeter(rig.engine.get(), 1, &l, &r);
    EXPECT_GT(l, 0.0f);
    getChannelMeter(rig.engine.get(), 2, &l, &r);
    EXPECT_EQ(l, 0.0f);
    EXPECT_EQ(r, 0.0f);
  }
}

// The peak meter, taken a few frames at a time, against the plain step
// max(l, |x|) * 0.9999 frame by frame: every frame count, spikes, ties,
// silence and negative zeros, starting held or from zero.
TEST(Render, PeakMeterMatchesTheFrameByFrameStep) {
  std::vector<float> x(2 * 300);
  uint32_t seed = 7;
  for (size_t i = 0; i < x.size(); ++i) {
    seed = seed * 1664525u + 1013904223u;
    const float v = static_cast<float>(static_cast<int32_t>(seed)) * 4.65661287e-10f;
    switch (i / 40 % 5) {
      case 0: x[i] = v; break;
      case 1: x[i] = (i % 37 == 0) ? 0.9f : 0.01f * v; break;  // spikes over a decaying hold
      case 2: x[i] = (i % 2) ? -0.0f : 0.0f; break;
      case 3: x[i] = (i % 3) ? 0.25f : -0.25f; break;  // equal levels
      default: x[i] = 1e-30f * v; break;
    }
  }
  for (const int from : {0, 40}) {  // from frame 40 on: silence first
    const float* in = x.data() + 2 * from;
    for (float start : {0.0f, 0.5f}) {
      for (int frames = 1; frames <= 300 - from; frames += (frames < 9 ? 1 : 37)) {
        float meter[2] = {start, start};
        updateMeter(0, in, frames, meter);
        for (int side = 0; side < 2; ++side) {
          float m = start;
          for (int i = 0; i < frames; ++i) {
            const float a = in[2 * i + side] < 0.0f ? -in[2 * i + side] : in[2 * i + side];
            if (a > m) m = a;
            m = m * 0.9999f;
          }
          EXPECT_EQ(floatToBits(meter[side]), floatToBits(m)) << from << " " << frames << " " << side << " " << start;
        }
      }
    }
  }
}

TEST(Render, RunsUnderItsOwnFloatSettingsAndRestoresTheCallers) {
  EngineRig reference(busyPatches());
  startChord(reference);
  const std::vector<float> expected = reference.renderFrames(1000);

  EngineRig rig(busyPatches());
  std::fenv_t saved;
  std::fegetenv(&saved);
  std::fesetround(FE_UPWARD);
  std::feclearexcept(FE_ALL_EXCEPT);
#if defined(__SSE2__) || defined(__x86_64__)
  const unsigned csr = _mm_getcsr();
  _mm_setcsr(csr | 0x8040u);  // a caller flushing denormals
#endif
  startChord(rig);
  std::vector<float> got(2000);
  render(rig.engine.get(), got.data(), 1000, nullptr, false);
  const int round = std::fegetround();
  const int raised = std::fetestexcept(FE_ALL_EXCEPT);
#if defined(__SSE2__) || defined(__x86_64__)
  const unsigned csrAfter = _mm_getcsr();
#endif
  std::fesetenv(&saved);
  EXPECT_EQ(round, FE_UPWARD);
  EXPECT_EQ(raised, 0);
#if defined(__SSE2__) || defined(__x86_64__)
  EXPECT_EQ(csrAfter & 0x8040u, 0x8040u);
#endif
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace orvo::test
