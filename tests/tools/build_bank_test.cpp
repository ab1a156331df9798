// The patch bank reader: every parameter name reaches its byte, mode names,
// routes, starting programs, texts, the documented defaults, and errors that
// name the file, the line and the key.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "orvo/bank.h"
#include "format/module_writer.h"
#include "format/params.h"

namespace orvo::buildtest {
namespace {

using tool::Bank;

// Reads text that must be accepted. A failure is reported with the parser's message but does not
// stop the test, so callers check the patch count before they index into the patches.
Bank parse(const std::string& text) {
  Bank bank;
  std::string error;
  std::vector<std::string> warnings;
  EXPECT_TRUE(tool::parseBank(text, "t.toml", bank, error, warnings)) << error;
  return bank;
}

// The counterpart for text that must be refused; it returns the message, which quotes t.toml as
// the file name.
std::string parseError(const std::string& text) {
  Bank bank;
  std::string error;
  std::vector<std::string> warnings;
  EXPECT_FALSE(tool::parseBank(text, "t.toml", bank, error, warnings)) << text;
  return error;
}

// Since 37 is odd, the first 128 indexes give 128 different values (11, 48, 85, 122, 31 and so
// on), so a parameter stored in another's place shows up. Mode parameters get such numbers too,
// beyond their named modes.
TEST(BuildBank, EveryParameterNameReachesItsByte) {
  // Each parameter gets a value of its own, distinct from its default.
  auto valueOf = [](size_t i) { return static_cast<int>((i * 37 + 11) % 128); };
  std::ostringstream text;
  text << "midi = \"x.mid\"\n[globals]\n";
  // The shift by 100 gives a global a different value from the patch parameter of the same index:
  // global 0 gets 127, patch parameter 0 gets 11.
  for (size_t i = 0; i < globalParams().size(); ++i)
    text << globalParams()[i].name << " = " << valueOf(i + 100) << "\n";
  text << "[[patch]]\nname = \"all\"\npolyphony = 5\n";
  for (size_t i = 0; i < patchParams().size(); ++i) text << patchParams()[i].name << " = " << valueOf(i) << "\n";
  Bank bank = parse(text.str());
  ASSERT_EQ(bank.patches.size(), 1u);
  for (size_t i = 0; i < globalParams().size(); ++i)
    EXPECT_EQ(bank.globals[i], valueOf(i + 100)) << globalParams()[i].name;

  // In the patch map the parameters follow the offset table, byte for byte.
  std::vector<uint8_t> map = writePatchMap(bank.patches);
  ASSERT_EQ(map.size(), 4u + kPatchHeaderBytes);
  // The offset table has one 4-byte entry per patch, low byte first, so a single patch starts at
  // byte 4.
  EXPECT_EQ(map[0], 4);
  for (size_t i = 0; i < patchParams().size(); ++i)
    EXPECT_EQ(map[4 + i], valueOf(i)) << patchParams()[i].name;
  EXPECT_EQ(map[4 + kPatchPolyphonyByte], 5);
  EXPECT_EQ(map[4 + kPatchRouteCountByte], 0);
}

TEST(BuildBank, ModeParametersTakeNamesNumbersAndFlags) {
  struct Case {
    const char* key;
    const char* value;
    int index;
    int expected;
  };
  // Names match whatever their case, as "auxa" shows, and true counts as 1. The index is the
  // parameter's position in the patch, so the rows also fix the order of the bytes.
  const Case cases[] = {
      {"osc1Mode", "\"TriSaw\"", 2, 1},
      {"osc2Mode", "\"FM\"", 8, 5},
      {"osc3Mode", "\"AuxB\"", 14, 7},
      {"osc3Mode", "\"auxa\"", 14, 6},
      {"osc2Ring", "true", 9, 1},
      {"filter1Mode", "\"LadderHighPass\"", 20, 7},
      {"filter2Mode", "\"Notch\"", 23, 4},
      {"filterRouting", "\"Parallel\"", 26, 2},
      {"distMode", "\"FilterLadderHighPass\"", 28, 11},
      {"lfo2Mode", "\"SampleAndHold\"", 51, 4},
      {"lfo1Polarity", "\"Bipolar\"", 49, 2},
      {"voiceKeySync", "\"Voice\"", 58, 2},
      {"fxOrder", "\"ChorusFirst\"", 66, 1},
      {"chanDistMode", "\"Decimator\"", 68, 4},
      {"compMode", "\"RMS\"", 79, 2},
      {"compStereoLink", "\"Stereo\"", 80, 1},
      {"compMode", "1", 79, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // The value goes in as raw text, so its own quotes decide whether the parser sees a string, a
    // flag or a number.
    Bank bank = parse(std::string("midi = \"x.mid\"\n[[patch]]\nname = \"p\"\n") + c.key + " = " + c.value + "\n");
    ASSERT_EQ(bank.patches.size(), 1u);
    EXPECT_EQ(bank.patches[0].params[c.index], c.expected);
  }
  Bank bank = parse("midi = \"x.mid\"\n[globals]\nmasterCompMode = \"Peak\"\nmasterCompAutoGain = true\n");
  EXPECT_EQ(bank.globals[13], 1);
  EXPECT_EQ(bank.globals[15], 1);
}

TEST(BuildBank, RoutesProgramsAndTexts) {
  // Program 0 names a patch that is defined further down, so names can be resolved only after all
  // patches are read. Routes appear both as tables of their own and as an inline array, and the
  // two forms must give the same bytes.
  Bank bank = parse(R"(
midi = "song.mid"
ticksPerBeat = 48
speech = ["!h eh l ow_", "caf\u00E9"]
[programs]
0 = "lead"
15 = 0
[[patch]]
name = "pad"
[[patch.routes]]
source = "lfo2"
amount = 96
destination = "pan"
[[patch]]
name = "lead"
routes = [
  { source = "velocity", amount = 127, destination = "env1Amplify" },
  { source = "cc7", amount = 0, destination = "chanVolume" },
  { source = "key", amount = 70, destination = "compOutGain" },
  { source = 12, amount = 64, destination = 90 },
]
)");
  EXPECT_EQ(bank.midi, "song.mid");
  EXPECT_EQ(bank.ticksPerBeat, 48u);
  ASSERT_EQ(bank.speechTexts.size(), 2u);
  EXPECT_EQ(bank.speechTexts[0], "!h eh l ow_");
  EXPECT_EQ(bank.speechTexts[1], "caf\xE9");  // one byte per character
  // "lead" is the second patch, hence 1. A plain number, as for channel 15, is the patch index
  // itself, and a channel that is not listed keeps -1.
  EXPECT_EQ(bank.startPrograms[0], 1);
  EXPECT_EQ(bank.startPrograms[15], 0);
  EXPECT_EQ(bank.startPrograms[1], -1);
  ASSERT_EQ(bank.patches.size(), 2u);
  std::vector<uint8_t> map = writePatchMap(bank.patches);
  const uint32_t second = map[4] | (map[5] << 8);
  // Two table entries take 8 bytes, then come the first patch's header and its single route.
  EXPECT_EQ(second, 8u + kPatchHeaderBytes + kModRouteBytes);
  // Each route is three bytes: source, amount, destination. In the lead patch "key" and the plain
  // number 12 give the same source byte.
  const uint8_t padRoutes[] = {11, 96, 0};
  const uint8_t leadRoutes[] = {0, 127, 37, 7, 0, 59, 12, 70, 87, 12, 64, 90};
  ASSERT_EQ(map.size(), second + kPatchHeaderBytes + sizeof leadRoutes);
  EXPECT_EQ(map[8 + kPatchRouteCountByte], 1);
  EXPECT_EQ(map[second + kPatchRouteCountByte], 4);
  for (size_t i = 0; i < sizeof padRoutes; ++i) EXPECT_EQ(map[8 + kPatchHeaderBytes + i], padRoutes[i]) << i;
  for (size_t i = 0; i < sizeof leadRoutes; ++i) EXPECT_EQ(map[second + kPatchHeaderBytes + i], leadRoutes[i]) << i;
}

TEST(BuildBank, OmittedParametersTakeTheDocumentedDefaults) {
  Bank bank = parse("midi = \"x.mid\"\n[[patch]]\nname = \"bare\"\n");
  ASSERT_EQ(bank.patches.size(), 1u);
  const auto& p = bank.patches[0].params;
  // Oscillators 2 and 3, filters, distortions and compressor off, chorus
  // bypassed, no boost.
  for (int index : {8, 14, 20, 23, 28, 68, 79, 67}) EXPECT_EQ(p[index], 0) << patchParams()[index].name;
  EXPECT_EQ(p[72], 64);  // chorusAmount
  EXPECT_EQ(bank.patches[0].polyphony, 8);
  EXPECT_TRUE(bank.patches[0].routes.empty());
  EXPECT_EQ(bank.globals[4], 64);  // delayAmount: no wet signal

  // docs/bank.md lists every parameter with the default the reader uses.
  std::ifstream doc(std::string(ORVO_SOURCE_DIR) + "/docs/bank.md");
  ASSERT_TRUE(doc) << "docs/bank.md";
  std::map<std::string, int> documented;
  // Matches a table row of index, name in backquotes and default: "| 72 | `chorusAmount` | 64 |"
  // records 64 for chorusAmount. Other lines are passed over.
  std::regex row(R"(^\| *\d+ *\| *`(\w+)` *\| *(\d+)\b)");
  for (std::string line; std::getline(doc, line);) {
    std::smatch m;
    if (std::regex_search(line, m, row)) documented[m[1]] = std::stoi(m[2]);
  }
  for (size_t i = 0; i < patchParams().size(); ++i) {
    const auto& info = patchParams()[i];
    // The check has to come before the lookup, because operator[] would insert 0 for an absent
    // name and a parameter whose default is 0 would then pass.
    ASSERT_TRUE(documented.count(info.name)) << info.name;
    EXPECT_EQ(documented[info.name], p[i]) << info.name;
  }
  for (size_t i = 0; i < globalParams().size(); ++i) {
    const auto& info = globalParams()[i];
    ASSERT_TRUE(documented.count(info.name)) << info.name;
    EXPECT_EQ(documented[info.name], bank.globals[i]) << info.name;
  }
}

TEST(BuildBank, ErrorsNameFileLineAndKey) {
  const std::string head = "midi = \"x.mid\"\n[[patch]]\nname = \"p\"\n";  // lines 1..3
  struct Case {
    std::string text;
    std::vector<std::string> parts;
  };
  // A missing key is reported at the line of the table that lacks it, and a repeated patch name at
  // the second patch's header. A missing midi key has no line to point to, so its row asks only
  // for the file name. The speech text of 8183 characters is refused although it is shorter than
  // 8192, so the limit counts more than the characters.
  const Case cases[] = {
      {head + "osc1Colour = 3\n", {"t.toml:4:", "key 'osc1Colour'", "did you mean 'osc1Color'"}},
      {head + "osc1Mode = \"Trisaw2\"\n", {"t.toml:4:", "key 'osc1Mode'", "did you mean \"TriSaw\""}},
      {head + "filter1Cutoff = 128\n", {"t.toml:4:", "key 'filter1Cutoff'", "outside 0..127"}},
      {head + "filter1Cutoff = \"high\"\n", {"t.toml:4:", "a number is expected"}},
      {head + "osc1Volume = 1.5\n", {"t.toml:4:", "whole number"}},
      {head + "reverbTime = 3\n", {"t.toml:4:", "key 'reverbTime'", "[globals]"}},
      {head + "polyphony = 0\n", {"t.toml:4:", "key 'polyphony'", "outside 1..255"}},
      {head + "routes = [{ source = \"lfo3\", amount = 1, destination = \"pan\" }]\n",
       {"t.toml:4:", "key 'source'", "did you mean \"lfo1\""}},
      {head + "routes = [{ source = \"key\", amount = 1, destination = \"cutoff1\" }]\n",
       {"t.toml:4:", "key 'destination'", "unknown destination"}},
      {head + "routes = [{ source = \"key\", destination = \"pan\" }]\n", {"t.toml:4:", "key 'amount'", "missing"}},
      {head + "[[patch]]\nname = \"p\"\n", {"t.toml:4:", "key 'name'", "two patches"}},
      {"midi = \"x.mid\"\n[[patch]]\npan = 3\n", {"t.toml:2:", "key 'name'", "missing"}},
      {"[globals]\nreverbTime = 3\n", {"t.toml:", "key 'midi'", "missing"}},
      {"midi = \"x.mid\"\n[globals]\nreverbTme = 3\n", {"t.toml:3:", "did you mean 'reverbTime'"}},
      {"midi = \"x.mid\"\n[globals]\npan = 3\n", {"t.toml:3:", "below the [globals] header", "belongs in a [[patch]] table"}},
      {"midi = \"x.mid\"\npatchs = 1\n", {"t.toml:2:", "did you mean 'patch'"}},
      {head + "[programs]\n3 = \"q\"\n", {"t.toml:5:", "key '3'", "no patch is named \"q\""}},
      {head + "[programs]\n16 = 0\n", {"t.toml:5:", "channel number 0..15"}},
      {head + "[programs]\n2 = 1\n", {"t.toml:5:", "the bank has 1 patches"}},
      {"midi = \"x.mid\"\nspeech = [\"a\\u0000b\"]\n", {"t.toml:2:", "key 'speech'", "one byte"}},
      {"midi = \"x.mid\"\nspeech = [\"" + std::string(8183, 'a') + "\"]\n", {"t.toml:2:", "8192 bytes"}},
      {"midi = \"x.mid\"\n[globals\n", {"t.toml:2:"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error = parseError(c.text);
    // The parts are looked for separately, so their order and the words between them may change
    // without failing the test.
    for (const std::string& part : c.parts) EXPECT_NE(error.find(part), std::string::npos) << error;
  }
}

TEST(BuildBank, WrittenBankReadsBackTheSame) {
  // The texts hold what a writer must escape or convert: quotes, a backslash, a tab and characters
  // above 127. The pair U+00C3 U+00A9 has the same byte values as an encoded é and must come back
  // as two characters, not one. The route has an amount of 255 and a destination of 250, above the
  // 127 that limits ordinary parameters.
  Bank bank = parse(R"(
midi = "café/a.mid"
controls = "as written"
speech = ["2aa \"quoted\" \\ tab\t", "\u00FF", "\u00C3\u00A9"]
[programs]
4 = 1
[globals]
reverbTime = 1
masterCompMode = 2
[[patch]]
name = "one"
osc1Mode = 7
osc2Ring = 1
lfo1Polarity = 2
filter1Cutoff = 120
[[patch]]
name = "two \"x\" ♪"
routes = [{ source = 40, amount = 255, destination = 250 }]
)");
  std::string text = tool::writeBank(bank);
  // Reading the text back also proves that the writer's output is a bank the parser accepts.
  Bank back = parse(text);
  EXPECT_EQ(back.midi, bank.midi);
  // The "as written" setting turns the standard controls off, and the writer has to keep that.
  EXPECT_FALSE(back.standardControls);
  EXPECT_EQ(back.speechTexts, bank.speechTexts);
  EXPECT_EQ(back.startPrograms, bank.startPrograms);
  EXPECT_EQ(back.globals, bank.globals);
  ASSERT_EQ(back.patches.size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(back.patches[i].name, bank.patches[i].name);
    EXPECT_EQ(back.patches[i].params, bank.patches[i].params);
    EXPECT_EQ(writePatchMap(back.patches), writePatchMap(bank.patches));
  }
  // The modes went in as numbers, 7 and 2, and come out as names.
  EXPECT_NE(text.find("osc1Mode = \"AuxB\""), std::string::npos);
  EXPECT_NE(text.find("masterCompMode = \"RMS\""), std::string::npos);
}

TEST(BuildBank, TheStarterBankAndWhatATuneFileChangesInItReadBack) {
  // The tune file starts from the starter bank and changes parts of it: some map entries, one
  // patch that exists there and one that is new.
  Bank bank = parse(R"(
bank = "starter"
midi = "a.mid"
loudness = -16.5
singer = 3
[programMap]
"0-3" = "organ"
[channels]
"5-6" = "pad"
[drums]
"36" = "snare"
[[patch]]
name = "bass"
polyphony = 2
[[patch]]
name = "extra"
)");
  ASSERT_EQ(bank.patches.size(), 21u);  // 16 families, 4 drum sounds, one more
  EXPECT_TRUE(bank.standardControls);
  // A patch with a known name replaces the starter one in its place, so map entries that point to
  // index 4 stay valid and the count grows only by "extra".
  EXPECT_EQ(bank.patches[4].name, "bass");
  EXPECT_EQ(bank.patches[4].polyphony, 2);
  // The range "0-3" includes both ends and counts programs from 0, while the channel keys count
  // from 1, so "5-6" fills indexes 4 and 5.
  EXPECT_EQ(bank.programMap[2], 2);    // organ, from the tune file
  EXPECT_EQ(bank.programMap[33], 4);   // bass, from the starter bank
  EXPECT_EQ(bank.channelPatch[4], 11); // MIDI channel 5: pad
  EXPECT_EQ(bank.drumChannel, 9);
  EXPECT_EQ(bank.drumMap[36], 17);     // snare instead of kick
  // The neighbouring note keeps the kick, so a drum entry changes just the note it names.
  EXPECT_EQ(bank.drumMap[35], 16);
  Bank back = parse(tool::writeBank(bank));
  EXPECT_EQ(back.standardControls, bank.standardControls);
  // -16.5 has an exact binary form, so it can survive the trip through text and be compared
  // without a tolerance.
  EXPECT_EQ(back.loudness, bank.loudness);
  EXPECT_EQ(back.singer, bank.singer);
  EXPECT_EQ(back.programMap, bank.programMap);
  EXPECT_EQ(back.programDefault, bank.programDefault);
  EXPECT_EQ(back.channelPatch, bank.channelPatch);
  EXPECT_EQ(back.drumChannel, bank.drumChannel);
  EXPECT_EQ(back.drumMap, bank.drumMap);
  EXPECT_EQ(back.drumDefault, bank.drumDefault);
  EXPECT_EQ(writePatchMap(back.patches), writePatchMap(bank.patches));
}

}  // namespace
}  // namespace orvo::buildtest
