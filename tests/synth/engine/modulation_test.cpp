// Modulation routes: base values, route order with the clamp after each
// route, sources, and which destinations a route reaches.
#include <gtest/gtest.h>

#include <string>

#include "engine_fixture.h"

namespace orvo::test {
namespace {

// Route sources are small indices. An amount scales its source by (amount - 64) / 64, so 64 is
// neutral, 0 subtracts the whole source and 127 adds 63/64 of it.
constexpr uint8_t kVelocity = 0;
constexpr uint8_t kController1 = 1;
constexpr uint8_t kController2 = 2;
// No test here sends this controller, so the case that uses it relies on the 127 it holds from the
// start.
constexpr uint8_t kController7 = 7;
constexpr uint8_t kKey = 12;

struct RouteCase {
  std::string name;
  std::vector<Route> routes;
  int destination;  // patch byte number
  uint8_t base;
  uint8_t note;
  float expected;
};

// After one block the parameters of voice 0 and channel 0 have been updated
// with the note's own sources and the channel's controllers.
float routedValue(const RouteCase& c) {
  // A fresh engine for each case keeps controller values and the last voice from leaking into the
  // next one.
  PatchSpec patch;
  patch.set(c.destination, c.base);
  patch.routes = c.routes;
  EngineRig rig({patch});
  // The pair 2, 64 uses running status: it is a second controller message under the same 0xB0. The
  // note comes last, with velocity 100.
  rig.send({0xB0, 1, 50, 2, 64, 0x90, c.note, 100});
  rig.renderFrames(1);
  // Patch bytes number the voice parameters first and the channel parameters after them, so a
  // channel destination is rebased by kVoiceParamCount.
  if (c.destination < kVoiceParamCount) return rig.e().voiceParams[0][c.destination];
  return rig.e().channelParams[0][c.destination - kVoiceParamCount];
}

// Exact comparison works because dividing by 64 loses nothing in a float. The order case starts at
// 10: controller 1 gives 50 * (14 - 64) / 64 = -39.0625, clamped to 0, then controller 2 adds 64 *
// 20 / 64 = 20. With a single clamp at the end the result would be 0.
TEST(Modulation, RoutesInOrderWithClampAfterEach) {
  const std::vector<RouteCase> cases = {
      {"no routes: the base value", {}, param::env1Release, 33, 60, 33.0f},
      {"velocity at 127 adds velocity * 63/64", {{kVelocity, 127, param::env1Amplify}}, param::env1Amplify, 0, 60,
       100.0f * 63.0f / 64.0f},
      {"the sum is capped at 128", {{kVelocity, 127, param::env1Amplify}}, param::env1Amplify, 60, 60, 128.0f},
      {"amount 64 changes nothing", {{kVelocity, 64, param::pan}}, param::pan, 30, 60, 30.0f},
      {"destination 88 and above changes nothing", {{kVelocity, 0, 88}, {kVelocity, 0, 200}}, param::pan, 30, 60,
       30.0f},
      {"first route clamps to 0 before the second adds",
       {{kController1, 14, param::env1Decay}, {kController2, 84, param::env1Decay}}, param::env1Decay, 10, 60, 20.0f},
      {"a negative sum becomes 0", {{kController1, 0, param::osc1Color}}, param::osc1Color, 20, 60, 0.0f},
      {"key at note 48 contributes nothing", {{kKey, 127, param::osc1Color}}, param::osc1Color, 5, 48, 5.0f},
      {"key is (note - 48) * 2", {{kKey, 96, param::osc1Color}}, param::osc1Color, 5, 60, 5.0f + 24.0f * 0.5f},
      {"sources above 12 act as the key", {{200, 96, param::osc1Color}}, param::osc1Color, 5, 60, 5.0f + 24.0f * 0.5f},
      {"controller 7 to the channel volume", {{kController7, 127, patchByte(param::chanVolume)}}, patchByte(param::chanVolume), 0, 60,
       127.0f * 63.0f / 64.0f},
      {"channel routes read the channel's last voice", {{kVelocity, 0, patchByte(param::reverbSend)}}, patchByte(param::reverbSend), 120, 60,
       20.0f},
  };
  for (const RouteCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(routedValue(c), c.expected);
  }
}

// Velocity 64 keeps the numbers whole: pan gets 64 - 64 = 0 and the volume 50 + 63 = 113, so a
// route applied to the other's target would show.
TEST(Modulation, EachRouteReachesOnlyItsOwnTarget) {
  PatchSpec patch;
  patch.set(param::pan, 64).set(patchByte(param::chanVolume), 50);
  patch.route(kVelocity, 127, patchByte(param::chanVolume));  // channel destination
  patch.route(kVelocity, 0, param::pan);            // voice destination
  EngineRig rig({patch});
  rig.send({0x90, 60, 64});
  rig.renderFrames(1);
  EXPECT_EQ(rig.e().voiceParams[0][param::pan], 0.0f);
  EXPECT_EQ(rig.e().channelParams[0][patchByte(param::chanVolume) - kVoiceParamCount], 50.0f + 63.0f);
  // Channels without notes read voice 0, the channel's last voice by default.
  EXPECT_EQ(rig.e().channelParams[1][patchByte(param::chanVolume) - kVoiceParamCount], 50.0f + 63.0f);
}

// The first read has to come before any frame is rendered, since the block tick then replaces the
// value with 64 * 63 / 64 = 63.
TEST(Modulation, NoteOnUpdateSeesThePreviousNoteUntilTheBlockTick) {
  PatchSpec patch;
  patch.set(param::osc1Color, 0).route(kVelocity, 127, param::osc1Color);
  EngineRig rig({patch});
  rig.send({0x90, 60, 64});
  EXPECT_EQ(rig.e().voiceParams[0][param::osc1Color], 0.0f);  // velocity of the voice before the note
  rig.renderFrames(1);
  EXPECT_EQ(rig.e().voiceParams[0][param::osc1Color], 63.0f);
}

}  // namespace
}  // namespace orvo::test
