// Random but well-formed modules: every list type, tempo changes, deltas of
// 0, running values that wrap, optionally 24-bit deltas.
#pragma once

#include <random>

#include "player/module_builder.h"

namespace orvo::test {

struct RandomModuleOptions {
  bool bigDeltas = false;   // some gaps up to 0xFFFFFF ticks
  int maxRecords = 8;       // per list (notes up to twice that)
  uint32_t maxStep = 60;    // ordinary gap between records of a list
  int patchCount = 4;
};

inline TestModule randomModule(std::mt19937& rng, const RandomModuleOptions& o = {}) {
  auto uniform = [&](uint32_t lo, uint32_t hi) {
    return std::uniform_int_distribution<uint32_t>(lo, hi)(rng);
  };
  TestModule tune;
  const uint32_t beats[] = {96, 128, 480};
  tune.ticksPerBeat = o.bigDeltas ? 128 : beats[uniform(0, 2)];
  auto times = [&](int n) {
    std::vector<uint32_t> t;
    uint32_t now = 0;
    for (int i = 0; i < n; ++i) {
      const uint32_t roll = uniform(0, 99);
      if (roll < 30)
        ;  // delta 0: same tick as the record before
      else if (o.bigDeltas && roll < 36)
        now += uniform(0x10000, 0xFFFFFF);
      else
        now += uniform(1, o.maxStep);
      t.push_back(now);
    }
    return t;
  };
  const int globals = int(uniform(0, 4));
  for (uint32_t t : times(globals)) tune.globals.push_back({t, uniform(200000, 600000), {4, 4, 8}});
  const int channels = int(uniform(1, 16));
  for (int c = 0; c < channels; ++c) {
    TestChannel& ch = tune.channels[uniform(0, 15)];
    ch = {};
    auto fill = [&](std::vector<Record>& list, int n, uint32_t maxValue) {
      for (uint32_t t : times(n))
        list.push_back({t, {uint8_t(uniform(0, maxValue)), uint8_t(uniform(0, 127))}});
    };
    fill(ch.notes, int(uniform(1, 2 * o.maxRecords)), 127);
    fill(ch.programs, int(uniform(0, o.maxRecords)), uint32_t(o.patchCount - 1));
    fill(ch.pitchBends, int(uniform(0, o.maxRecords)), 127);
    for (auto& list : ch.controllers)
      if (uniform(0, 2) == 0) fill(list, int(uniform(1, o.maxRecords)), 127);
  }
  tune.patches.clear();
  for (int p = 0; p < o.patchCount; ++p) tune.patches.push_back(makePatch(uint8_t(1 + p), p));
  return tune;
}

}  // namespace orvo::test
