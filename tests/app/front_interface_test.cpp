// The front interface over the platform's ring: without an audio device
// (SDL cannot find the driver) and over SDL's silent dummy device.
#include "app/front_interface.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "data/tune_module.h"

namespace orvo {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kBlock = 1000;

// A module the player rejects: no events, an empty global block and a patch
// map one byte over its limit.
std::vector<uint8_t> rejectedModule() {
  std::vector<uint8_t> bytes(4 * 3 + 4 * kChannelCount + 4 * 2, 0);
  bytes[0] = 128;
  const uint32_t patchMapSize = 1048577;
  std::memcpy(bytes.data() + bytes.size() - 4, &patchMapSize, 4);
  return bytes;
}

TunePlayer reference;

void useAudioDriver(const char* name) { setenv("SDL_AUDIODRIVER", name, 1); }

template <typename Predicate>
bool waitFor(Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST(FrontInterface, WithoutAudioDeviceTheWrappersHideTheFailureAndThePlayerStillRenders) {
  useAudioDriver("nonexistent");
  EXPECT_EQ(soundStart(tuneModule, nullptr), 0);
  EXPECT_EQ(shell::startWrapper(tuneModule, nullptr), 1);
  EXPECT_EQ(soundPlayer().timeUnitsPerSecond, 1000);
  EXPECT_EQ(soundPlayer().sampleRate, 44100);
  EXPECT_EQ(soundIsPlaying(), 0);

  EXPECT_EQ(shell::playWrapper(), 0);
  EXPECT_EQ(soundIsPlaying(), 1);

  // No output thread runs: the callback is driven here, and it renders what
  // the player renders, overwriting whatever the block held.
  reference.timeUnitsPerSecond = 1000;
  reference.opened = 0;
  ASSERT_TRUE(open(reference, tuneModule, 44100));
  play(reference, 0);
  std::vector<float> got(2 * kBlock, 7.0f);
  std::vector<float> want(2 * kBlock, -7.0f);
  for (int block = 0; block < 3; ++block) {
    soundRender(&soundPlayer(), got.data(), kBlock);
    render(reference, want.data(), kBlock, false);
    ASSERT_EQ(std::memcmp(got.data(), want.data(), got.size() * sizeof(float)), 0) << "block " << block;
  }

  soundStop(0);
  EXPECT_EQ(soundIsPlaying(), 0);
  soundRender(&soundPlayer(), got.data(), kBlock);
  for (float sample : got) ASSERT_EQ(sample, 0.0f);

  EXPECT_EQ(shell::stopWrapper(100), 0);
  EXPECT_EQ(shell::closeWrapper(), 0);
  EXPECT_EQ(soundPlayer().opened, 0);
  close(reference);
}

TEST(FrontInterface, StreamPullsThePlayerUntilTheFadeEnds) {
  useAudioDriver("dummy");
  ASSERT_EQ(soundStart(tuneModule, nullptr), -1);
  EXPECT_EQ(soundIsPlaying(), 0);
  soundPlay();
  EXPECT_EQ(soundIsPlaying(), 1);
  AudioStream& stream = soundStream();
  ASSERT_TRUE(waitFor([&stream] {
    lock(stream);
    const uint64_t played = soundPlayer().framesPlayed;
    unlock(stream);
    return played > 0;
  }));

  soundStop(100);
  ASSERT_TRUE(waitFor([] { return soundIsPlaying() == 0; }));
  soundClose();
  EXPECT_EQ(stream.device, nullptr);
  EXPECT_EQ(stream.thread, nullptr);
  EXPECT_EQ(soundPlayer().opened, 0);
}

TEST(FrontInterface, RejectedModuleStillOpensTheStreamAndPlaysSilence) {
  useAudioDriver("dummy");
  const std::vector<uint8_t> module = rejectedModule();
  EXPECT_EQ(soundStart(module.data(), nullptr), -1);
  soundPlay();
  EXPECT_EQ(soundIsPlaying(), 0);
  soundStop(100);
  std::vector<float> got(2 * kBlock, 7.0f);
  soundRender(&soundPlayer(), got.data(), kBlock);
  for (float sample : got) ASSERT_EQ(sample, 0.0f);
  soundClose();
}

}  // namespace
}  // namespace orvo
