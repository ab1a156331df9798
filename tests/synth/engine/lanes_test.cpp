// The lane renderer (voices whose filter chains agree, four side by side)
// against a reference that renders each voice alone through the units' own
// scalar operations and adds it into the channel buffer in list order. Lists
// mix lane keys, voices change key between blocks and come and go, and every
// filter family, routing and distortion kind is among them; states are
// compared block after block, so a state a lane fails to store shows.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "format/params.h"
#include "synth/engine/voice.h"
#include "synth/units/numeric.h"

namespace orvo {
namespace {

namespace P = param;

constexpr int kFrames = 128;

// The voice path written out unit by unit, one sample after another.
void referenceVoice(Voice& v, const float* auxA, const float* auxB, float* channel, int frames) {
  float x[maxBlockFrames] = {};
  for (Oscillator& o : v.osc) render(o, x, frames, auxA, auxB);
  const int routing = v.routing;
  if (routing == 2) {
    float y[maxBlockFrames];
    render(v.filter[1], x, y, frames);
    render(v.filter[0], x, x, frames);
    for (int i = 0; i < frames; ++i) x[i] = x[i] * v.filter1Level + y[i] * v.filter2Level;
  } else {
    render(v.filter[0], x, x, frames);
    if (routing != 0) render(v.filter[1], x, x, frames);
  }
  renderMono(v.distortion, x, x, frames);
  renderMono(v.dcBlocker, x, x, frames);
  float gain = v.gain;
  for (int i = 0; i < frames; ++i) {
    const float s = x[i] * gain;
    gain = gain + v.gainStep;
    channel[2 * i] = channel[2 * i] + (s * v.panLeft + denormalOffset);
    channel[2 * i + 1] = channel[2 * i + 1] + (s * v.panRight + denormalOffset);
  }
  v.gain = gain;
}

struct Config {
  uint8_t routing, filter1, filter2, distortion, oscillator;
};

// Parameters of one voice: a configuration, with cutoffs and the like spread
// by the voice's number so that no two lanes hold the same values.
void params(const Config& c, int n, float p[kVoiceParamCount]) {
  for (int i = 0; i < kVoiceParamCount; ++i) p[i] = 0.0f;
  p[P::pan] = static_cast<float>(20 + 13 * n % 90);
  p[P::transpose] = 64;
  p[P::osc1Mode] = c.oscillator;
  p[P::osc1Transpose] = 64;
  p[P::osc1Detune] = static_cast<float>(50 + n);
  p[P::osc1Color] = static_cast<float>(30 + 7 * n % 60);
  p[P::osc1Volume] = 100;
  p[P::osc2Mode] = 2;
  // Every other voice multiplies its pulse into oscillator 1, so that the
  // oscillators must run in slot order.
  p[P::osc2Ring] = static_cast<float>(n % 2);
  p[P::osc2Transpose] = 76;
  p[P::osc2Detune] = 64;
  p[P::osc2Color] = 64;
  p[P::osc2Volume] = 60;
  // Every third voice adds noise in oscillator 3 or, every sixth,
  // multiplies it in, so that noise sounds in two slots of one voice and
  // of a list.
  p[P::osc3Mode] = static_cast<float>(n % 3 == 0 ? 4 : 0);
  p[P::osc3Ring] = static_cast<float>(n % 2);
  p[P::osc3Transpose] = 64;
  p[P::osc3Detune] = 64;
  p[P::osc3Color] = static_cast<float>(20 + 5 * n % 90);
  p[P::osc3Volume] = 50;
  p[P::filter1Mode] = c.filter1;
  p[P::filter1Cutoff] = static_cast<float>(60 + 5 * n % 60);
  p[P::filter1Resonance] = static_cast<float>(40 + 3 * n % 80);
  p[P::filter2Mode] = c.filter2;
  p[P::filter2Cutoff] = static_cast<float>(90 - 4 * n % 50);
  p[P::filter2Resonance] = static_cast<float>(20 + 9 * n % 90);
  p[P::filterRouting] = c.routing;
  p[P::filterBalance] = static_cast<float>(40 + 11 * n % 50);
  p[P::distMode] = c.distortion;
  p[P::distInputGain] = static_cast<float>(40 + n);
  p[P::distParam1] = static_cast<float>(70 + 2 * n % 50);
  p[P::distParam2] = static_cast<float>(50 + 3 * n % 40);
  p[P::env1Attack] = 10;
  p[P::env1Decay] = 60;
  p[P::env1Sustain] = 90;
  p[P::env1SustainTime] = 64;
  p[P::env1Release] = 60;
  p[P::env1Amplify] = 127;
  p[P::lfo1Rate] = 64;
  p[P::lfo2Rate] = 64;
}

// Routings 0..2, filter modes 0..7 in both slots, distortion off, each shaper
// and every filter mode of the distortion (with the modes past the table).
std::vector<Config> allConfigs() {
  std::vector<Config> out;
  const uint8_t oscillators[] = {1, 2, 3, 4, 5};
  int k = 0;
  for (uint8_t routing = 0; routing < 3; ++routing) {
    for (uint8_t f1 = 0; f1 < 8; ++f1) {
      for (uint8_t f2 = 0; f2 < 8; f2 += routing == 0 ? 8 : 1) {
        const uint8_t distortion = static_cast<uint8_t>(k % 16);
        out.push_back({routing, f1, f2, distortion, oscillators[k % 5]});
        ++k;
      }
    }
  }
  return out;
}

struct Pair {
  Voice lanes;  // in channel groups
  Voice apart;  // grouped whatever the channel, each into its own output
  Voice alone;
};

TEST(Lanes, GroupsRenderAsEachVoiceAlone) {
  const SampleRateConstants rates = sampleRateConstantsFor(44100);
  const std::vector<Config> configs = allConfigs();
  ASSERT_GT(configs.size(), 100u);
  const float auxA[2 * maxBlockFrames] = {};
  const float auxB[2 * maxBlockFrames] = {};
  float voiceBuffer[maxBlockFrames], voiceBuffer2[maxBlockFrames];
  const VoiceBuffers buffers{voiceBuffer, voiceBuffer2, auxA, auxB};

  // Runs of equal keys (full groups, a group of three, singles), then keys
  // interleaved so that each group holds one voice.
  std::vector<int> order;
  for (size_t c = 0; c < configs.size(); ++c) {
    const int repeat = 1 + static_cast<int>(c % 5);
    for (int r = 0; r < repeat; ++r) order.push_back(static_cast<int>(c));
  }
  constexpr int kListLength = 24;

  for (size_t start = 0; start < order.size(); start += kListLength / 2) {
    SCOPED_TRACE(start);
    std::vector<Pair> voices(kListLength);
    SeedSequence seedsA{7}, seedsB{7}, seedsC{7};
    float p[kVoiceParamCount];
    for (int n = 0; n < kListLength; ++n) {
      const Config& c = configs[order[(start + n) % order.size()]];
      init(voices[n].lanes, rates, seedsA);
      init(voices[n].alone, rates, seedsB);
      init(voices[n].apart, rates, seedsC);
      params(c, n, p);
      for (Voice* v : {&voices[n].lanes, &voices[n].apart, &voices[n].alone}) {
        applyParams(*v, p);
        noteOn(*v, 40 + n, 100);
      }
    }
    for (int block = 0; block < 6; ++block) {
      // From block 2 on, every third voice takes its neighbour's key, and
      // from block 4 on every fifth voice is left out of the list.
      std::vector<Voice*> list, apart, reference;
      for (int n = 0; n < kListLength; ++n) {
        if (block >= 2 && n % 3 == 0) {
          const Config& c = configs[order[(start + n + 1) % order.size()]];
          params(c, n, p);
          applyParams(voices[n].lanes, p);
          applyParams(voices[n].apart, p);
          applyParams(voices[n].alone, p);
        }
        if (block >= 4 && n % 5 == 0) continue;
        list.push_back(&voices[n].lanes);
        apart.push_back(&voices[n].apart);
        reference.push_back(&voices[n].alone);
      }
      for (Pair& v : voices) {
        tick(v.lanes);
        tick(v.apart);
        tick(v.alone);
      }
      std::vector<float> got(2 * kFrames, 0.25f), want(2 * kFrames, 0.25f);
      renderVoices(list.data(), static_cast<int>(list.size()), buffers, got.data(), kFrames);
      for (Voice* v : reference) referenceVoice(*v, auxA, auxB, want.data(), kFrames);
      ASSERT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(float)), 0) << "block " << block;

      // Apart: the outputs, added in list order, are the same samples.
      std::vector<std::vector<float>> outputs(apart.size(), std::vector<float>(2 * kFrames));
      std::vector<float*> outs;
      for (auto& o : outputs) outs.push_back(o.data());
      renderVoicesApart(apart.data(), outs.data(), static_cast<int>(apart.size()), buffers, kFrames);
      std::vector<float> sum(2 * kFrames, 0.25f);
      for (const auto& o : outputs) {
        for (int i = 0; i < 2 * kFrames; ++i) sum[i] = sum[i] + o[i];
      }
      ASSERT_EQ(std::memcmp(sum.data(), want.data(), sum.size() * sizeof(float)), 0) << "block " << block;

      for (int n = 0; n < kListLength; ++n) {
        ASSERT_EQ(std::memcmp(&voices[n].lanes, &voices[n].alone, sizeof(Voice)), 0)
            << "block " << block << " voice " << n;
        ASSERT_EQ(std::memcmp(&voices[n].apart, &voices[n].alone, sizeof(Voice)), 0)
            << "block " << block << " voice " << n;
      }
    }
  }
}

// The band-limited waves at the break point's extremes, where a step can
// wrap and pass the break point at once or the break point sits at the
// wrap (colours 0, 1, 127, 128), through the voice path against the units'
// own sample by sample, at every pitch from low to the top. Oscillator 2
// repeats the wave multiplied in.
TEST(Lanes, WavesAtEveryBreakPointAreTheUnitsOwn) {
  const SampleRateConstants rates = sampleRateConstantsFor(44100);
  const float auxA[2 * maxBlockFrames] = {};
  const float auxB[2 * maxBlockFrames] = {};
  float voiceBuffer[maxBlockFrames], voiceBuffer2[maxBlockFrames];
  const VoiceBuffers buffers{voiceBuffer, voiceBuffer2, auxA, auxB};
  for (uint8_t mode : {1, 2}) {
    SCOPED_TRACE(static_cast<int>(mode));
    std::vector<Voice> lanes, alone;
    float p[kVoiceParamCount];
    SeedSequence seedsA{3}, seedsB{3};
    int n = 0;
    for (float colour : {0.0f, 1.0f, 2.0f, 64.0f, 126.0f, 127.0f, 128.0f}) {
      for (int note : {24, 60, 84, 108, 127}) {
        params({0, 0, 0, 0, mode}, n, p);
        p[P::osc1Color] = colour;
        p[P::osc2Mode] = mode;
        p[P::osc2Ring] = 1;
        p[P::osc2Transpose] = 64;
        p[P::osc2Detune] = 70;
        p[P::osc2Color] = 128.0f - colour;
        p[P::osc3Mode] = 0;
        for (auto* list : {&lanes, &alone}) {
          list->emplace_back();
          init(list->back(), rates, list == &lanes ? seedsA : seedsB);
          applyParams(list->back(), p);
          noteOn(list->back(), note, 100);
        }
        ++n;
      }
    }
    for (int block = 0; block < 4; ++block) {
      std::vector<Voice*> list;
      for (size_t k = 0; k < lanes.size(); ++k) {
        tick(lanes[k]);
        tick(alone[k]);
        list.push_back(&lanes[k]);
      }
      std::vector<float> got(2 * kFrames, 0.25f), want(2 * kFrames, 0.25f);
      renderVoices(list.data(), static_cast<int>(list.size()), buffers, got.data(), kFrames);
      for (Voice& v : alone) referenceVoice(v, auxA, auxB, want.data(), kFrames);
      ASSERT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(float)), 0) << "block " << block;
      for (size_t k = 0; k < lanes.size(); ++k) {
        ASSERT_EQ(std::memcmp(&lanes[k], &alone[k], sizeof(Voice)), 0) << "block " << block << " voice " << k;
      }
    }
  }
}

}  // namespace
}  // namespace orvo
