// A TunePlayer on the heap with an observer that records every event buffer
// with the output frame and tick of its instant.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "player/reference_sequencer.h"
#include "player/tune_player.h"

namespace orvo::test {

struct Harness {
  std::vector<uint8_t> module;
  std::unique_ptr<TunePlayer> player = std::make_unique<TunePlayer>();
  std::vector<EventLine> lines;

  explicit Harness(std::vector<uint8_t> bytes, int32_t rate = 44100) : module(std::move(bytes)) {
    player->timeUnitsPerSecond = 1000;
    opened = open(*player, module.data(), rate);
    player->observer = &Harness::record;
    player->observerContext = this;
  }
  bool opened = false;

  static void record(void* context, const TunePlayer& p, const uint8_t* events) {
    EventLine line{p.framesPlayed, p.currentTime, {}};
    for (int i = 0; i < kEventBufferBytes; ++i) {
      line.bytes.push_back(events[i]);
      if (events[i] == 0xFD) break;
    }
    static_cast<Harness*>(context)->lines.push_back(line);
  }

  // play (0), then every instant without rendering audio.
  std::vector<EventLine> walk() {
    lines.clear();
    play(*player, 0);
    while (player->state == PlayerState::Playing) skipToNextInstant(*player);
    return lines;
  }
};

}  // namespace orvo::test
