// The output stream against the virtual ring: the test moves the play cursor
// by hand and checks what the thread rendered and wrote.
#include "audio/audio_stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/virtual_ring_device.h"

namespace orvo {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kRing = kOutputRingBytes;

// Frame n of the test signal: left v, right -v, with v an exact 16-bit step.
int16_t rampValue(uint32_t frame) { return static_cast<int16_t>(static_cast<int32_t>(frame % 20011) - 10005); }

float bitsToFloat(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

struct Source {
  // Touched by the output thread inside the stream lock; read by the test
  // under the same lock.
  std::vector<uint32_t> blocks;
  uint32_t nextFrame = 0;
  bool constant = false;
  float constantValue = 0.0f;
  // A gate that holds the callback until the test opens it.
  bool holdAtGate = false;
  std::mutex gateMutex;
  std::condition_variable gateChanged;
  bool gateOpen = false;
  std::atomic<bool> atGate{false};
  std::atomic<bool> pastGate{false};

  static void render(void* context, float* output, uint32_t frames) {
    Source& self = *static_cast<Source*>(context);
    if (self.holdAtGate) {
      self.atGate.store(true);
      std::unique_lock<std::mutex> guard(self.gateMutex);
      self.gateChanged.wait_for(guard, 20s, [&self] { return self.gateOpen; });
      self.pastGate.store(true);
    }
    self.blocks.push_back(frames);
    for (uint32_t i = 0; i < frames; ++i) {
      const float v = self.constant ? self.constantValue : rampValue(self.nextFrame + i) / 32768.0f;
      output[2 * i] = v;
      output[2 * i + 1] = -v;
    }
    self.nextFrame += frames;
  }
};

template <typename Predicate>
bool waitFor(Predicate done) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stream = std::make_unique<AudioStream>();
    device = std::make_unique<VirtualRingDevice>();
  }
  void TearDown() override { close(*stream); }

  void start() { ASSERT_EQ(open(*stream, *device, Source::render, &source, nullptr), -1); }

  // Moves the cursor and returns once a whole pass has seen it.
  void moveCursor(uint32_t cursor) {
    lock(*stream);
    const int reads = device->cursorReads.load();
    device->setCursor(cursor);
    unlock(*stream);
    ASSERT_TRUE(waitFor([&] {
      wake(*stream);
      return device->cursorReads.load() > reads;
    }));
    lock(*stream);
    unlock(*stream);
  }

  std::vector<uint32_t> blocks() {
    lock(*stream);
    std::vector<uint32_t> copy = source.blocks;
    unlock(*stream);
    return copy;
  }

  // The left sample of the ring frame at byte offset `at`.
  int16_t leftAt(uint32_t at) {
    lock(*stream);
    const int16_t v = device->samples()[(at % kRing) / 2];
    unlock(*stream);
    return v;
  }

  bool ringIsSilent(uint32_t from, uint32_t to) {
    lock(*stream);
    bool silent = true;
    for (uint32_t at = from; at < to; at += 2) silent = silent && device->samples()[at / 2] == 0;
    unlock(*stream);
    return silent;
  }

  std::unique_ptr<AudioStream> stream;
  std::unique_ptr<VirtualRingDevice> device;
  Source source;
};

TEST(StreamConversion, ScalesRoundsToEvenInDoubleAndClamps) {
  const float volume07 = 0.7f * kStreamFullScale;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float sample;
    float scale;
    int16_t expected;
    bool clamped;
  } cases[] = {
      {1.0f, kStreamFullScale, 32600, true},
      {1.5f, kStreamFullScale, 32600, true},
      {-2.0f, kStreamFullScale, -32600, true},
      {0.5f, kStreamFullScale, 16384, false},
      {-0.5f, kStreamFullScale, -16384, false},
      {0.0f, kStreamFullScale, 0, false},
      {2.5f / 32768.0f, kStreamFullScale, 2, false},
      {3.5f / 32768.0f, kStreamFullScale, 4, false},
      {-2.5f / 32768.0f, kStreamFullScale, -2, false},
      {32600.5f / 32768.0f, kStreamFullScale, 32600, false},
      {-32600.5f / 32768.0f, kStreamFullScale, -32600, false},
      {32601.5f / 32768.0f, kStreamFullScale, 32600, true},
      {1.0f, 0.5f * kStreamFullScale, 16384, false},
      // In single precision these products would round to exactly 2.5 and
      // 3.5 and go to 2 and 4; in double they lie just off the ties.
      {bitsToFloat(0x38e4924au), volume07, 3, false},
      {bitsToFloat(0x39200000u), volume07, 3, false},
      // Not a number is silence; beyond every range is the clamp.
      {nan, kStreamFullScale, 0, true},
      {-nan, kStreamFullScale, 0, true},
      {inf, kStreamFullScale, 32600, true},
      {-inf, kStreamFullScale, -32600, true},
      {1e30f, kStreamFullScale, 32600, true},
      {-1e30f, kStreamFullScale, -32600, true},
  };
  for (const Case& c : cases) {
    bool clamped = !c.clamped;
    EXPECT_EQ(convertSample(c.sample, c.scale, clamped), c.expected) << c.sample << " x " << c.scale;
    EXPECT_EQ(clamped, c.clamped) << c.sample << " x " << c.scale;
  }
  // The buffer converts the same, each case in every position of a group of
  // four and in the tail after the last whole group.
  for (const float scale : {kStreamFullScale, volume07, 0.5f * kStreamFullScale}) {
    for (int lead = 0; lead < 4; ++lead) {
      std::vector<float> in(lead, 0.0f);
      std::vector<int16_t> want(lead, 0);
      uint32_t wantClamped = 0;
      for (const Case& c : cases) {
        if (c.scale != scale) continue;
        in.push_back(c.sample);
        want.push_back(c.expected);
        wantClamped += c.clamped ? 1 : 0;
      }
      std::vector<int16_t> out(in.size(), 7);
      EXPECT_EQ(convertSamples(out.data(), in.data(), static_cast<uint32_t>(in.size()), scale), wantClamped)
          << scale << ", from " << lead;
      EXPECT_EQ(out, want) << scale << ", from " << lead;
    }
  }
}

TEST_F(StreamTest, OpenClearsTheRingAndTheFirstPassTakesWhatTheCursorFreed) {
  start();
  EXPECT_TRUE(device->playing.load());
  EXPECT_TRUE(ringIsSilent(0, kRing));
  EXPECT_EQ(stream->format.framesPerSecond, 44100u);
  EXPECT_EQ(stream->format.blockAlign, 4);
  EXPECT_EQ(getPosition(*stream), -65536);

  moveCursor(1000);  // aligned down to 992 bytes = 248 frames
  EXPECT_EQ(blocks(), std::vector<uint32_t>{248});
  EXPECT_EQ(device->lastLockOffset.load(), 0u);
  EXPECT_EQ(device->lastLockBytes.load(), 992u);
  EXPECT_EQ(leftAt(0), rampValue(0));
  EXPECT_EQ(leftAt(988), rampValue(247));
  EXPECT_TRUE(ringIsSilent(992, kRing));
}

// Cursor moves of every kind — under one group, across the ring's end (two
// regions), behind the write position, almost a full lap — must render whole
// groups of 8 frames and leave one continuous signal in the ring.
TEST_F(StreamTest, PassesRenderWholeGroupsAndWriteOneContinuousSignal) {
  start();
  std::vector<uint32_t> cursors = {1000, 1005, 1023, 65530, 40, 20000, 10000, 10031, 10032, 9999};
  uint32_t seed = 12345;
  for (int i = 0; i < 40; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const uint32_t step = (seed >> 8) % kRing;
    cursors.push_back((cursors.back() + step) % kRing);
  }

  uint32_t writePosition = 0;
  uint32_t frame = 0;
  std::vector<uint32_t> expectedBlocks;
  bool sawSplit = false;
  for (uint32_t cursor : cursors) {
    moveCursor(cursor);
    const uint32_t aligned = cursor & ~31u;
    const uint32_t bytes = (aligned - writePosition) % kRing;
    if (bytes != 0) {
      expectedBlocks.push_back(bytes / 4);
      sawSplit = sawSplit || writePosition + bytes > kRing;
      for (uint32_t at = 0; at < bytes; at += 4) {
        ASSERT_EQ(leftAt(writePosition + at), rampValue(frame + at / 4)) << "cursor " << cursor << " at " << at;
      }
      frame += bytes / 4;
    }
    writePosition = aligned;
    ASSERT_EQ(blocks(), expectedBlocks) << "cursor " << cursor;
  }
  for (uint32_t frames : blocks()) {
    EXPECT_EQ(frames % 8, 0u);
    EXPECT_GE(frames, 8u);
    EXPECT_LE(frames, 16376u);
  }
  EXPECT_TRUE(sawSplit);
}

TEST_F(StreamTest, VolumeScalesTheNextPass) {
  source.constant = true;
  source.constantValue = 1.0f;
  start();
  moveCursor(64);
  EXPECT_EQ(leftAt(0), 32600);
  setVolume(*stream, 0.5f);
  moveCursor(128);
  EXPECT_EQ(leftAt(64), 16384);
  EXPECT_EQ(leftAt(66), -16384);
  setVolume(*stream, 0.7f);
  lock(*stream);
  source.constantValue = bitsToFloat(0x39200000u);
  unlock(*stream);
  moveCursor(192);
  EXPECT_EQ(leftAt(128), 3);
}

TEST_F(StreamTest, LostBufferAtTheCursorIsRestoredAndThePassGoesOn) {
  start();
  device->lostCursorReads = 3;
  moveCursor(4096);
  EXPECT_EQ(device->restores.load(), 3);
  EXPECT_EQ(blocks(), std::vector<uint32_t>{1024});
  EXPECT_EQ(leftAt(4092), rampValue(1023));
}

TEST_F(StreamTest, LostBufferAtTheLockSkipsThatPartButCountsIt) {
  start();
  device->lostLocks = 1;
  moveCursor(4096);
  EXPECT_EQ(device->restores.load(), 1);
  EXPECT_TRUE(blocks().empty());
  EXPECT_TRUE(ringIsSilent(0, 4096));
  EXPECT_EQ(getPosition(*stream), -65536 + 4096);

  moveCursor(8192);
  EXPECT_EQ(blocks(), std::vector<uint32_t>{1024});
  EXPECT_EQ(device->lastLockOffset.load(), 4096u);
  EXPECT_EQ(leftAt(4096), rampValue(0));
}

TEST_F(StreamTest, FailingLockStillRendersButWritesNothing) {
  start();
  const int unlocksBefore = device->unlocks.load();
  device->failLocks = true;
  moveCursor(4096);
  EXPECT_EQ(blocks(), std::vector<uint32_t>{1024});
  EXPECT_TRUE(ringIsSilent(0, kRing));
  EXPECT_GT(device->unlocks.load(), unlocksBefore);

  device->failLocks = false;
  moveCursor(8192);
  EXPECT_EQ(device->lastLockOffset.load(), 4096u);
  EXPECT_EQ(leftAt(4096), rampValue(1024));  // the tune went on meanwhile
}

TEST_F(StreamTest, PositionCountsFromTheFirstRenderedByteAndHoldsWhenLate) {
  start();
  EXPECT_EQ(getPosition(*stream), -65536);
  moveCursor(8000);
  EXPECT_EQ(getPosition(*stream), -65536 + 8000);

  // With the thread held off, the cursor runs ahead of the write position.
  lock(*stream);
  device->setCursor(8100);
  EXPECT_EQ(getPosition(*stream), -65536 + 8100);
  device->setCursor(8000 + 16384);
  EXPECT_EQ(getPosition(*stream), -65536 + 8100);
  device->setCursor(8000 + 16383);
  EXPECT_EQ(getPosition(*stream), -65536 + 8000 + 16383);
  unlock(*stream);

  uint32_t cursor = 8000;
  for (int lap = 0; lap < 5; ++lap) {
    cursor += 16000;
    moveCursor(cursor);
  }
  EXPECT_EQ(getPosition(*stream), 88000 - 65536);
}

TEST_F(StreamTest, CloseEndsTheThreadAndReleasesTheRing) {
  start();
  moveCursor(4096);
  close(*stream);
  EXPECT_EQ(device->releases.load(), 1);
  EXPECT_EQ(stream->thread, nullptr);
  EXPECT_EQ(stream->device, nullptr);
  close(*stream);  // a second close finds nothing to release
  EXPECT_EQ(device->releases.load(), 1);
}

TEST_F(StreamTest, FailedOpenReleasesEverythingAndStartsNoThread) {
  struct Case {
    const char* name;
    void (*arm)(VirtualRingDevice&);
  } cases[] = {
      {"no device", [](VirtualRingDevice& d) { d.failCreate = true; }},
      {"initial lock fails", [](VirtualRingDevice& d) { d.failLocks = true; }},
      {"playback does not start", [](VirtualRingDevice& d) { d.failPlay = true; }},
  };
  for (const Case& c : cases) {
    VirtualRingDevice failing;
    c.arm(failing);
    EXPECT_EQ(open(*stream, failing, Source::render, &source, nullptr), 0) << c.name;
    EXPECT_GE(failing.releases.load(), 1) << c.name;
    EXPECT_FALSE(failing.playing.load()) << c.name;
    EXPECT_EQ(stream->thread, nullptr) << c.name;
    EXPECT_EQ(stream->device, nullptr) << c.name;
  }
  EXPECT_TRUE(source.blocks.empty());
}

// A thread stuck in its callback: close gives up after its wait and leaves
// the ring alive under the thread, which finishes its pass later. The stream
// and ring are static so that they outlive the detached thread.
TEST(StreamClose, GivesUpOnAStuckThreadWithoutReleasingItsRing) {
  static AudioStream stuckStream;
  static VirtualRingDevice stuckDevice;
  static Source stuckSource;
  stuckSource.holdAtGate = true;
  ASSERT_EQ(open(stuckStream, stuckDevice, Source::render, &stuckSource, nullptr), -1);
  stuckDevice.setCursor(4096);
  wake(stuckStream);
  ASSERT_TRUE(waitFor([] { return stuckSource.atGate.load(); }));

  close(stuckStream);  // returns although the callback has not
  EXPECT_FALSE(stuckSource.pastGate.load());
  EXPECT_EQ(stuckDevice.releases.load(), 0);
  EXPECT_EQ(stuckStream.thread, nullptr);

  const int unlocks = stuckDevice.unlocks.load();
  {
    std::lock_guard<std::mutex> guard(stuckSource.gateMutex);
    stuckSource.gateOpen = true;
    stuckSource.gateChanged.notify_all();
  }
  ASSERT_TRUE(waitFor([&] { return stuckDevice.unlocks.load() > unlocks; }));
  EXPECT_EQ(stuckDevice.releases.load(), 0);
}

}  // namespace
}  // namespace orvo
