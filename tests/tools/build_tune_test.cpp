// The compiled-in tune: its committed sources build to exactly the committed
// module, and the program carries exactly those bytes.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "build_support.h"
#include "data/tune_module.h"
#include "orvo/build_tune.h"
#include "format/module_writer.h"
#include "player/player_constants.h"
#include "synth/engine/synth_engine.h"

namespace orvo::buildtest {
namespace {

const fs::path kTuneDir = fs::path(ORVO_SOURCE_DIR) / "src" / "data" / "tune";

TEST(BuildTune, SourcesBuildTheCommittedModuleAndTheProgramCarriesIt) {
  fs::path out = scratch() / "tune.orvo";
  RunResult r = runBuild({(kTuneDir / "TUNE.toml").string(), "-o", out.string(), "--strict"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  std::vector<uint8_t> committed = readBytes(kTuneDir / "tune.orvo");
  ASSERT_FALSE(committed.empty());
  EXPECT_EQ(readBytes(out), committed) << "rebuild tune.orvo and run embed_module.py";
  EXPECT_EQ(std::vector<uint8_t>(tuneModule, tuneModule + tuneModuleSize), committed)
      << "run src/data/tune/embed_module.py";
}

TEST(BuildTune, TheTuneHasTheSizeOfAPieceForTheWholeSynthesizer) {
  std::vector<uint8_t> bytes = readBytes(kTuneDir / "tune.orvo");
  Tune tune;
  std::string error;
  ASSERT_TRUE(readTune(bytes.data(), bytes.size(), tune, error)) << error;
  int channels = 0;
  for (const auto& c : tune.channels) channels += !c.notes.empty();
  EXPECT_GE(channels, 12);
  EXPECT_GE(tune.patches.size(), 12u);
  EXPECT_FALSE(tune.channels[kSpeechChannel].notes.empty());
  EXPECT_FALSE(tune.speechTexts.empty());
  double seconds = tool::secondsAt(tune, songLength(tune));
  EXPECT_GE(seconds, 150.0);
  EXPECT_LE(seconds, 235.0);  // room for the last notes' release within 240 s
}

// The singer's texts wait at "!" for each note-on and at "_" for each
// note-off; a word that outlasts its note (say, after a change of the
// phoneme durations) would make every later word wait for the wrong event.
// Playing channel 15's events through the engine, the sequencer must be
// holding for exactly the event that comes.
TEST(BuildTune, EverySungNoteFindsItsHoldWaiting) {
  std::vector<uint8_t> bytes(tuneModule, tuneModule + tuneModuleSize);
  Tune tune;
  std::string error;
  ASSERT_TRUE(readTune(bytes.data(), bytes.size(), tune, error)) << error;
  ASSERT_EQ(tune.globalEvents.size(), 1u);
  const TuneChannel& singer = tune.channels[kSpeechChannel];

  // Channel 15's messages per tick, in the order the sequencer sends them.
  std::map<uint32_t, std::vector<uint8_t>> at;
  for (const TuneRecord& r : singer.programs) at[r.time].insert(at[r.time].end(), {0xCF, r.value[0]});
  for (const TuneRecord& r : singer.controllers[3]) at[r.time].insert(at[r.time].end(), {0xBF, 4, r.value[0]});
  for (const TuneRecord& r : singer.notes) at[r.time].insert(at[r.time].end(), {0x9F, r.value[0], r.value[1]});

  auto storage = std::make_unique<std::max_align_t[]>(kEngineStorageBytes / sizeof(std::max_align_t));
  SynthEngine* engine = reinterpret_cast<SynthEngine*>(storage.get());
  std::vector<uint8_t> patchMap = writePatchMap(tune.patches);
  init(engine, patchMap.data(), 44100, 1);
  setGlobals(engine, tune.globalParams.data());
  std::vector<const char*> texts(kSpeechTexts, nullptr);
  for (size_t i = 0; i < tune.speechTexts.size(); ++i) texts[i] = tune.speechTexts[i].c_str();
  SpeechSynth& speech = *speechInstance(engine);
  setTexts(speech, texts.data());

  const double framesPerTick = 44100.0 * tune.globalEvents[0].tempo / 1e6 / tune.ticksPerBeat;
  std::vector<float> out(2 * 4096);
  uint64_t rendered = 0;
  int onsChecked = 0, offsChecked = 0;
  for (auto& [time, messages] : at) {
    for (uint64_t target = static_cast<uint64_t>(time * framesPerTick); rendered < target;) {
      uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(4096, target - rendered));
      render(engine, out.data(), n, nullptr, false);
      rendered += n;
    }
    bool selects = false;  // a line starts: controller 4 puts its text at the start
    for (size_t i = 0; i + 2 < messages.size(); i += messages[i] == 0xCF ? 2 : 3) {
      selects |= messages[i] == 0xBF;
      if (messages[i] != 0x9F) continue;
      const bool on = messages[i + 2] != 0;
      SCOPED_TRACE("tick " + std::to_string(time) + (on ? " note-on" : " note-off"));
      ASSERT_NE(speech.textCursor, nullptr);
      if (on) {
        // A new text may start at once, but not behind a hold for a note-off.
        if (selects)
          ASSERT_EQ(speech.holdForNoteOff, 0);
        else
          ASSERT_EQ(speech.holdForNoteOn, 1);
        ++onsChecked;
      } else {
        ASSERT_EQ(speech.holdForNoteOff, 1);
        ++offsChecked;
      }
    }
    messages.push_back(0xFD);
    processEvents(engine, messages.data());
  }
  EXPECT_GT(onsChecked, 0);
  EXPECT_EQ(onsChecked, offsChecked);
}

}  // namespace
}  // namespace orvo::buildtest
