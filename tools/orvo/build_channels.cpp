/*
 * Hands out engine channels in a fixed order: first the speech swap or the move of MIDI channel
 * 16, then the starting patches, then the split of the drum keys. The steps share one table of
 * taken engine channels, so a channel claimed early is gone for the later steps. Running out of
 * channels does not fail the layout: the notes stay where they were and a warning is added.
 */
#include "orvo/build_channels.h"

#include <algorithm>
#include <utility>

namespace orvo::tool {

ChannelLayout layChannels(const Bank& bank, const Tune& tune, const std::array<bool, kChannelCount>& plays,
                          const std::array<bool, 128>& drumKeys, const std::string& midiName,
                          std::vector<std::string>& warnings) {
  ChannelLayout out;
  std::array<int, kChannelCount>& engineOf = out.engineOf;
  for (int c = 0; c < kChannelCount; ++c) engineOf[c] = c;
  const int speechChannel = kChannelCount - 1;
  if (!tune.speechTexts.empty()) {
    // With a singer of 3, index 3 goes to engine channel 15 and index 15 to engine channel 3, so
    // no two MIDI channels share an engine channel. A singer of 15 changes nothing.
    std::swap(engineOf[bank.singer], engineOf[speechChannel]);
  }
  // Filled after the swap, because it marks engine channels, not MIDI channels. Engine channel 15
  // is marked even when nothing plays there, so freeChannel cannot hand it out.
  std::array<bool, kChannelCount> taken{};
  taken[speechChannel] = true;
  for (int c = 0; c < kChannelCount; ++c)
    if (plays[c]) taken[engineOf[c]] = true;
  auto freeChannel = [&]() {
    for (int e = 0; e < kChannelCount; ++e)
      if (!taken[e]) {
        taken[e] = true;
        return e;
      }
    return -1;
  };
  // Comes before the drum split, so this move gets a free channel ahead of the drum sounds.
  if (tune.speechTexts.empty() && plays[speechChannel]) {
    const int to = freeChannel();
    if (to >= 0) {
      engineOf[speechChannel] = to;
      warnings.push_back(midiName + ": the notes of MIDI channel 16 move to engine channel " + std::to_string(to) +
                         ": engine channel 15 sings, and the bank has no speech texts");
    } else {
      warnings.push_back(midiName + ": the notes of MIDI channel 16 will be silent: engine channel 15 sings, the bank "
                         "has no speech texts, and every other channel is taken");
    }
  }
  // The drum channel split by key: each drum sound of the bank on a free
  // channel of its own; keys of the default sound, and sounds for which no
  // channel is left, stay on the drum channel.
  std::array<std::vector<int>, kChannelCount>& drumEngine = out.drumEngine;
  std::array<int, kChannelCount>& startPatch = out.startPatch;
  startPatch.fill(-1);
  const int patchCount = static_cast<int>(tune.patches.size());
  auto programPatch = [&](int program) {
    if (bank.programMap[program] >= 0) return bank.programMap[program];
    if (bank.programDefault >= 0) return bank.programDefault;
    return std::min(program, patchCount - 1);
  };
  if (bank.standardControls) {
    for (int c = 0; c < kChannelCount; ++c)
      if (plays[c] && c != bank.drumChannel)
        startPatch[engineOf[c]] = bank.channelPatch[c] >= 0 ? bank.channelPatch[c] : programPatch(0);
    const int d = bank.drumChannel;
    if (d >= 0 && plays[d]) {
      const int kit = bank.channelPatch[d] >= 0 ? bank.channelPatch[d]
                      : bank.drumDefault >= 0   ? bank.drumDefault
                                                : programPatch(0);
      drumEngine[d].assign(128, engineOf[d]);
      startPatch[engineOf[d]] = kit;
      std::array<int, 128> engineOfPatch;
      engineOfPatch.fill(-1);
      engineOfPatch[kit] = engineOf[d];
      std::vector<std::string> crowded;
      for (int key = 0; key < 128; ++key) {
        // A patch pinned to the drum channel overrides the drum map, so every key then resolves to
        // the kit and nothing is split off.
        const int patch = bank.drumMap[key] >= 0 && bank.channelPatch[d] < 0 ? bank.drumMap[key] : kit;
        if (!drumKeys[key]) continue;
        // The first played key of a patch claims a channel and later keys reuse it: if keys 38 and
        // 40 both map to patch 5 and channel 4 is free, both get channel 4, which starts with
        // patch 5.
        if (engineOfPatch[patch] < 0) {
          engineOfPatch[patch] = freeChannel();
          if (engineOfPatch[patch] < 0) {
            // Recording the drum channel for this patch also keeps its name from being listed
            // again at its next key.
            engineOfPatch[patch] = engineOf[d];
            crowded.push_back(tune.patches[patch].name);
          } else {
            startPatch[engineOfPatch[patch]] = patch;
          }
        }
        drumEngine[d][key] = engineOfPatch[patch];
      }
      if (!crowded.empty()) {
        std::string names;
        for (const std::string& n : crowded) names += (names.empty() ? "\"" : ", \"") + n + "\"";
        warnings.push_back(midiName + ": no free channel is left for the drum sounds " + names + "; their keys play as \"" +
                           tune.patches[kit].name + "\" on the drum channel");
      }
    }
    // Runs last so that the bank's starting programs win, but only on engine channels that were
    // given a patch above.
    for (int e = 0; e < kChannelCount; ++e)
      if (startPatch[e] >= 0 && bank.startPrograms[e] >= 0) startPatch[e] = bank.startPrograms[e];
  }
  return out;
}

}  // namespace orvo::tool
