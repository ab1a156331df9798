// Random transport calls from the application thread while the output
// thread renders, over SDL's silent dummy device. Meant for the thread
// sanitizer (the tsan preset), where any unsynchronised access fails the
// run; elsewhere it still catches crashes and torn snapshots.
//
// ORVO_RACE_SECONDS sets the length (default 3), ORVO_RACE_SEED the seed.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "app/front_interface.h"
#include "data/tune_module.h"

namespace orvo {
namespace {

using Clock = std::chrono::steady_clock;

double envNumber(const char* name, double fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::strtod(text, nullptr) : fallback;
}

// A module the player rejects: its patch map is one byte over the limit.
std::vector<uint8_t> rejectedModule() {
  std::vector<uint8_t> bytes(4 * 3 + 4 * kChannelCount + 4 * 2, 0);
  bytes[0] = 128;
  const uint32_t patchMapSize = 1048577;
  std::memcpy(bytes.data() + bytes.size() - 4, &patchMapSize, 4);
  return bytes;
}

bool sane(const PlayerSnapshot& s) {
  bool ok = std::isfinite(s.mainMeter[0]) && std::isfinite(s.mainMeter[1]);
  for (int c = 0; c <= kChannelCount; ++c) ok = ok && s.voiceCounts[c] >= 0 && s.voiceCounts[c] <= kVoiceCount;
  return ok;
}

TEST(FrontInterfaceRaces, RandomPlayStopSeekAndCloseWhileTheOutputThreadRenders) {
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  const double seconds = envNumber("ORVO_RACE_SECONDS", 3.0);
  const auto seed = static_cast<uint32_t>(envNumber("ORVO_RACE_SEED", 20261224.0));
  std::printf("%.0f s of random calls, seed %u\n", seconds, seed);
  std::mt19937 random(seed);
  const std::vector<uint8_t> rejected = rejectedModule();

  ASSERT_EQ(soundStart(tuneModule, nullptr), -1);
  soundPlay();
  const Clock::time_point end =
      Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  int calls = 0;
  int restarts = 0;
  uint64_t rendered = 0;
  uint64_t lastSequence = 0;
  while (Clock::now() < end) {
    ++calls;
    switch (random() % 10) {
      case 0:
        soundPlay();
        break;
      case 1:
      case 2:
        soundPlayFrom(static_cast<int32_t>(random() % 120000));
        break;
      case 3:
        soundStop(random() % 3 == 0 ? 0 : static_cast<int32_t>(random() % 300));
        break;
      case 4:
        soundIsPlaying();
        break;
      case 5:
      case 6: {
        const PlayerSnapshot& s = soundSnapshot();
        ASSERT_TRUE(sane(s));
        ASSERT_GE(s.sequence, lastSequence);
        lastSequence = s.sequence;
        if (s.renderedFrames > rendered) rendered = s.renderedFrames;
        break;
      }
      case 7:
        if (random() % 8 == 0) {
          // Close, or start again over a running stream, on either module.
          if (random() % 2 == 0) soundClose();
          const bool good = random() % 4 != 0;
          ASSERT_EQ(soundStart(good ? tuneModule : rejected.data(), nullptr), -1);
          soundPlay();
          lastSequence = 0;
          ++restarts;
        }
        break;
      default:
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        break;
    }
  }
  soundStop(100);
  soundClose();
  std::printf("%d calls, %d restarts\n", calls, restarts);
  EXPECT_GT(rendered, 0u) << "the output thread never rendered";
  EXPECT_EQ(soundStream().thread, nullptr);
  EXPECT_EQ(soundPlayer().opened, 0);
}

}  // namespace
}  // namespace orvo
