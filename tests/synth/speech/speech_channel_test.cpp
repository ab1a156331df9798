// Channel 15 in the engine: its voices only excite the speech, and the
// speech sounds only while a voice is allocated there.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "format/params.h"
#include "synth/engine/synth_engine.h"

namespace orvo {
namespace {

class SpeechChannel : public ::testing::Test {
 protected:
  void SetUp() override {
    // One patch: a loud TriSaw saw, full sustain, short release, dry strip.
    std::vector<uint8_t> patch(kPatchHeaderBytes, 0);
    patch[param::pan] = 64;
    patch[param::transpose] = 64;
    patch[param::osc1Mode] = 1;  // TriSaw
    patch[param::osc1Transpose] = 64;
    patch[param::osc1Detune] = 64;
    patch[param::osc1Volume] = 127;
    for (int o = 1; o < 3; ++o)
      patch[param::osc1Transpose + param::kOscStride * o] = patch[param::osc1Detune + param::kOscStride * o] = 64;
    patch[param::filterBalance] = 64;
    patch[param::env1Sustain] = 127;
    patch[param::env1SustainTime] = 64;
    patch[param::env1Release] = 10;
    patch[param::env1Amplify] = 127;
    patch[patchByte(param::chanVolume)] = 100;
    patch[patchByte(param::chorusAmount)] = 64;  // dry
    patch[kPatchPolyphonyByte] = 1;
    patchMap = {4, 0, 0, 0};
    patchMap.insert(patchMap.end(), patch.begin(), patch.end());
    globals.assign(kGlobalParamCount, 0);
    globals[param::delayAmount] = 64;      // no delay
    globals[param::masterHighCut] = 127;  // master high cut open
    engine = std::make_unique<SynthEngine>();
    init(engine.get(), patchMap.data(), 44100, 1);
    setGlobals(engine.get(), globals.data());
    setTexts(*speechInstance(engine.get()), texts);
  }

  void send(std::vector<uint8_t> events) {
    events.push_back(0xFD);
    processEvents(engine.get(), events.data());
  }

  // Peak of the main output over `blocks` blocks.
  float renderPeak(int blocks) {
    std::vector<float> out(2 * 128);
    float p = 0;
    for (int b = 0; b < blocks; ++b) {
      render(engine.get(), out.data(), 128, nullptr, false);
      for (float x : out) p = std::fmax(p, std::fabs(x));
    }
    return p;
  }

  const char* texts[kSpeechTexts] = {"10aa"};  // text 1 stays null: a pause
  std::vector<uint8_t> patchMap;
  std::vector<uint8_t> globals;
  std::unique_ptr<SynthEngine> engine;
};

TEST_F(SpeechChannel, SpeechSoundsOnlyWhileChannel15HasAVoice) {
  const SpeechSynth& speech = engine->speech;
  EXPECT_LT(renderPeak(20), 1e-6f);
  EXPECT_EQ(speech.noiseSeed, 0u);  // the renderer has not run
  EXPECT_EQ(speech.curRow, 4);      // but the sequencer has

  send({0x9F, 60, 100});
  const float loud = renderPeak(40);
  EXPECT_GT(loud, 0.01f);

  // On the pause row the held voice is not heard at all: the carrier only
  // ever reaches the output through the formant bank.
  send({0xBF, 4, 1});
  renderPeak(60);
  EXPECT_LT(renderPeak(20), loud * 1e-3f);
  EXPECT_EQ(engine->voiceChannel[0], kSpeechChannel);

  // Released and freed: the renderer stands still.
  send({0x8F, 60, 0});
  renderPeak(200);
  ASSERT_EQ(engine->voiceChannel[0], -1);
  const uint32_t seed = speech.noiseSeed;
  renderPeak(20);
  EXPECT_EQ(speech.noiseSeed, seed);
}

TEST_F(SpeechChannel, OtherChannelsAreNotFiltered) {
  // The same note on channel 0 is heard directly, as loud as the raw saw.
  send({0x90, 60, 100});
  EXPECT_GT(renderPeak(20), 0.1f);
  EXPECT_EQ(engine->speech.noiseSeed, 0u);
}

}  // namespace
}  // namespace orvo
