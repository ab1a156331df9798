// Small patch maps, global blocks and event helpers for driving the engine
// directly. Every patch starts with the units that belong to other parts of
// the strip at their neutral settings (filters and distortion off, chorus at
// amount 64, channel compressor off), so what is heard comes from the
// oscillators, envelopes, pan, gains and the master chain.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "format/params.h"
#include "synth/engine/synth_engine.h"
#include "synth/units/constants.h"

namespace orvo::test {

struct Route {
  uint8_t source, amount, destination;
};

struct PatchSpec {
  uint8_t bytes[kPatchRouteCountByte] = {};
  std::vector<Route> routes;

  PatchSpec() {
    // Neutral voice: centred, untransposed, one full-volume sine, instant
    // attack and decay to a held full sustain, short release.
    bytes[param::pan] = 64;
    bytes[param::transpose] = 64;
    for (int o = 0; o < 3; ++o) {
      bytes[param::osc1Transpose + 6 * o] = 64;
      bytes[param::osc1Detune + 6 * o] = 64;
    }
    bytes[param::osc1Mode] = 3;
    bytes[param::osc1Volume] = 128 - 1;
    bytes[param::env1Attack] = 0;
    bytes[param::env1Decay] = 0;
    bytes[param::env1Sustain] = 127;
    bytes[param::env1SustainTime] = 64;
    bytes[param::env1Release] = 0;
    bytes[param::env1Amplify] = 127;
    bytes[param::env2Attack] = 0;
    bytes[patchByte(param::chanVolume)] = 127;
    bytes[patchByte(param::chorusAmount)] = 64;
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
  g[param::reverbTime] = 64;
  g[param::reverbInputGain] = 0;
  g[param::delayAmount] = 64;  // dry only
  g[param::masterLowCut] = 0;
  g[param::masterHighCut] = 127;  // bypassed
  g[param::masterCompMode] = 0;   // off
  g[param::masterCompOutGain] = 64;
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
