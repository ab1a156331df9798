// The compiled-in tune: its committed sources build to exactly the committed
// module, and the program carries exactly those bytes.
#include <gtest/gtest.h>

#include "build_support.h"
#include "data/tune_module.h"
#include "orvo/build_tune.h"
#include "orvo/module_writer.h"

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
  tool::Tune tune;
  std::string error;
  ASSERT_TRUE(tool::readModule(bytes.data(), bytes.size(), tune, error)) << error;
  int channels = 0;
  for (const auto& c : tune.channels) channels += !c.notes.empty();
  EXPECT_GE(channels, 12);
  EXPECT_GE(tune.patches.size(), 12u);
  EXPECT_FALSE(tune.channels[kSpeechChannel].notes.empty());
  EXPECT_FALSE(tune.speechTexts.empty());
  double seconds = tool::secondsAt(tune, tool::songLength(tune));
  EXPECT_GE(seconds, 150.0);
  EXPECT_LE(seconds, 235.0);  // room for the last notes' release within 240 s
}

}  // namespace
}  // namespace orvo::buildtest
