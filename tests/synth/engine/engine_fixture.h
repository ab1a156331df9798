// Small patch maps, global blocks and event helpers for driving the engine
// directly. Every patch starts with the units that belong to other parts of
// the strip at their neutral settings (filters and distortion off, chorus at
// amount 64, channel compressor off), so what is heard comes from the
// oscillators, envelopes, pan, gains and the master chain.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "synth/engine/synth_engine.h"
#include "synth/units/constants.h"

namespace orvo::test {

// Voice parameter indices used by the tests.
enum VoiceParam : int {
  kPan = 0,
  kTranspose = 1,
  kOsc1Mode = 2,
  kOsc1Ring = 3,
  kOsc1Transpose = 4,
  kOsc1Detune = 5,
  kOsc1Color = 6,
  kOsc1Volume = 7,
  kOsc2Mode = 8,
  kOsc3Mode = 14,
  kFilterRouting = 26,
  kFilterBalance = 27,
  kEnv1Attack = 32,
  kEnv1Decay = 33,
  kEnv1Sustain = 34,
  kEnv1SustainTime = 35,
  kEnv1Release = 36,
  kEnv1Amplify = 37,
  kEnv2Attack = 38,
  kVoiceKeySync = 58,
};

// Channel parameters as patch byte numbers (route destinations).
enum ChannelByte : int {
  kChanVolume = 59,
  kAuxAReturn = 60,
  kAuxBReturn = 61,
  kAuxASend = 62,
  kAuxBSend = 63,
  kReverbSend = 64,
  kDelaySend = 65,
  kFxOrder = 66,
  kBoost = 67,
  kChanDistMode = 68,
  kChorusAmount = 72,
  kCompMode = 79,
};

struct Route {
  uint8_t source, amount, destination;
};

struct PatchSpec {
  uint8_t bytes[kPatchRouteCountByte] = {};
  std::vector<Route> routes;

  PatchSpec() {
    // Neutral voice: centred, untransposed, one full-volume sine, instant
    // attack and decay to a held full sustain, short release.
    bytes[kPan] = 64;
    bytes[kTranspose] = 64;
    for (int o = 0; o < 3; ++o) {
      bytes[kOsc1Transpose + 6 * o] = 64;
      bytes[kOsc1Detune + 6 * o] = 64;
    }
    bytes[kOsc1Mode] = 3;
    bytes[kOsc1Volume] = 128 - 1;
    bytes[kEnv1Attack] = 0;
    bytes[kEnv1Decay] = 0;
    bytes[kEnv1Sustain] = 127;
    bytes[kEnv1SustainTime] = 64;
    bytes[kEnv1Release] = 0;
    bytes[kEnv1Amplify] = 127;
    bytes[kEnv2Attack] = 0;
    bytes[kChanVolume] = 127;
    bytes[kChorusAmount] = 64;
    bytes[kPatchPolyphonyByte] = 4;
  }
  PatchSpec& set(int index, uint8_t value) {
    bytes[index] = value;
    return *this;
  }
  PatchSpec& route(uint8_t source, uint8_t amount, uint8_t destination) {
    routes.push_back({source, amount, destination});
    return *this;
  }
};

// Patch map: offset table, then the patches in order.
inline std::vector<uint8_t> buildPatchMap(const std::vector<PatchSpec>& patches) {
  std::vector<uint8_t> map(4 * patches.size());
  for (size_t p = 0; p < patches.size(); ++p) {
    const uint32_t offset = static_cast<uint32_t>(map.size());
    for (int b = 0; b < 4; ++b) map[4 * p + b] = static_cast<uint8_t>(offset >> (8 * b));
    map.insert(map.end(), patches[p].bytes, patches[p].bytes + kPatchRouteCountByte);
    map.push_back(static_cast<uint8_t>(patches[p].routes.size()));
    for (const Route& r : patches[p].routes) {
      map.push_back(r.source);
      map.push_back(r.amount);
      map.push_back(r.destination);
    }
  }
  return map;
}

// Global block with the reverb and the global delay silent, the master
// compressor off, the high cut bypassed and the gentlest low cut.
inline std::vector<uint8_t> neutralGlobals() {
  std::vector<uint8_t> g(kGlobalParamCount + 1, 0);
  g[0] = 64;   // reverb time
  g[3] = 0;    // reverb input gain
  g[4] = 64;   // delay amount: dry only
  g[11] = 0;   // master low cut
  g[12] = 127; // master high cut: bypassed
  g[13] = 0;   // master compressor off
  g[21] = 64;
  return g;
}

// An engine with its storage, patch map and global block.
struct EngineRig {
  std::unique_ptr<SynthEngine> engine{new SynthEngine};
  std::vector<uint8_t> patchMap;
  std::vector<uint8_t> globals = neutralGlobals();

  explicit EngineRig(const std::vector<PatchSpec>& patches, int32_t rate = kNominalSampleRate)
      : patchMap(buildPatchMap(patches)) {
    init(engine.get(), patchMap.data(), rate, 1);
    setGlobals(engine.get(), globals.data());
  }
  SynthEngine& e() { return *engine; }
  // Sends the bytes followed by the end byte.
  void send(std::vector<uint8_t> bytes) {
    bytes.push_back(0xFD);
    processEvents(engine.get(), bytes.data());
  }
  std::vector<float> renderFrames(uint32_t frames) {
    std::vector<float> out(2 * frames);
    render(engine.get(), out.data(), frames, nullptr, false);
    return out;
  }
};

}  // namespace orvo::test
