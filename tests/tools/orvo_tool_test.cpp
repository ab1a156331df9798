// The orvo tool as a user meets it: `info` and `events` on files and on the
// compiled-in tune, exit codes, and the one-line message for a bad module.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "orvo/inspect.h"
#include "player/module_builder.h"
#include "player/reference_sequencer.h"

namespace orvo::test {
namespace {

namespace fs = std::filesystem;

// Result of one finished command: `code` is -1 when the shell did not exit normally, and `out` and
// `err` are copies, so a result stays valid after the next run overwrites the capture files.
struct ToolRun {
  int code;
  std::string out, err;
};

// A folder for this run's files, removed at exit.
struct Scratch {
  // The process id in the name keeps two test processes running at once from overwriting each
  // other's modules and captured output.
  fs::path dir = fs::temp_directory_path() / ("orvo_tool_test_" + std::to_string(::getpid()));
  Scratch() { fs::create_directories(dir); }
  ~Scratch() {
    std::error_code ignored;
    // The overload taking an error code reports failure without throwing; an exception leaving a
    // destructor would end the process.
    fs::remove_all(dir, ignored);
  }
};

// The static is built on the first call and destroyed at normal exit, so the tests of one process
// share the folder and writing a name again replaces that file.
fs::path scratch() {
  static const Scratch s;
  return s.dir;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the tool through the shell, so `args` must carry its own quoting. A `stdinPipe` command
// starts only if the tool exits with 0; it reads the captured stdout, and what it prints is
// appended to the stderr file. The returned code is then that of the last command run.
ToolRun orvo(const std::string& args, const std::string& stdinPipe = "") {
  const fs::path binary = fs::path(ORVO_BINARY_DIR) / "tools" / "orvo" / "orvo";
  // A missing binary fails the test but does not stop it; the shell command still runs and gives a
  // failing code.
  EXPECT_TRUE(fs::exists(binary)) << "build the orvo target first";
  const fs::path out = scratch() / "out.txt", err = scratch() / "err.txt";
  std::string command = binary.string() + " " + args + " >" + out.string() + " 2>" + err.string();
  if (!stdinPipe.empty()) command += " && " + stdinPipe + " <" + out.string() + " >>" + err.string();
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
}

fs::path writeModule(const std::string& name, const std::vector<uint8_t>& bytes) {
  const fs::path p = scratch() / name;
  // The stream is a temporary, closed at the end of the statement, so the bytes are on file before
  // the tool opens it.
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                           std::streamsize(bytes.size()));
  return p;
}

// The tune the tests share; their expected texts depend on its values. It holds several records on
// one tick, notes with velocity 0 as note-offs, a note-off on the song's last tick (300) and one
// far past it (0xFFFFFF), and a text with a double quote that the JSON output must escape.
TestModule sample() {
  TestModule s;
  s.songLength = 300;
  s.globals = {{0, 371519}, {100, 450000, {3, 4, 8}}};
  TestChannel& a = s.channels[0];
  a.notes = {{0, {60, 100}}, {0, {64, 100}}, {90, {60, 0}}, {300, {64, 0}}};
  a.programs = {{0, {5, 0}}};
  a.pitchBends = {{10, {0, 64}}, {10, {127, 127}}};
  a.controllers[1] = {{0, {3, 0}}, {0, {4, 0}}};
  TestChannel& b = s.channels[1];
  b.notes = {{0, {40, 127}}, {0xFFFFFF, {40, 0}}};
  b.programs = {{0, {3, 0}}};
  s.patches.assign(6, makePatch(3, 2));
  s.globalParams[12] = 127;
  s.texts = {"hello", "w\"x"};
  return s;
}

TEST(OrvoTool, EventsPrintsEveryInstant) {
  const TestModule tune = sample();
  const fs::path file = writeModule("sample.orvo", buildModule(tune));
  const ToolRun r = orvo("events " + file.string());
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // Traced from the sample in hex: c0 05 is channel 0's program 5, b0 02 03 its first controller
  // record, 90 3c 64 40 64 the notes 60 and 64 at velocity 100 under one status byte, c1 03 and 91
  // 28 7f channel 1's program 3 and note 40 at 127. The second controller record of tick 0, value
  // 4, is not on this line.
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "0 0 c0 05 b0 02 03 90 3c 64 40 64 c1 03 91 28 7f fd");
  EXPECT_EQ(r.out, formatLines(referenceEvents(tune, 44100)));
  // A second rate shows that the option reaches the frame numbers, since the reference is computed
  // anew for 48,000 Hz.
  const ToolRun fast = orvo("events --rate 48000 " + file.string());
  EXPECT_EQ(fast.out, formatLines(referenceEvents(tune, 48000)));
  // The library call gives the same lines.
  std::ostringstream lines;
  tool::writeEvents(buildModule(tune), 44100, lines);
  EXPECT_EQ(lines.str(), r.out);
}

TEST(OrvoTool, InfoJsonReportsTheModule) {
  const TestModule tune = sample();
  const fs::path file = writeModule("sample.orvo", buildModule(tune));
  const auto reference = referenceEvents(tune, 44100);
  // "notes" counts note-ons; "noteRecords" note-ons and note-offs.
  const std::string summary =
      "python3 -c \"import json,sys; d=json.load(sys.stdin); c=d['channels']; print("
      "d['ticksPerBeat'], d['songLength'], d['tempoEvents'], len(c), c[0], c[1]['notes'], c[2], "
      "d['patches'][5], len(d['patches']), len(d['globalParams']), d['globalParams']['masterHighCut'], "
      "d['speechTexts'], d['instants'], '%.6f' % d['durationSeconds'])\"";
  // Python parses the JSON, so the test depends on the values and not on the layout of the text.
  // Malformed JSON makes Python exit with an error, which shows up in `r.code`.
  const ToolRun r = orvo("info --json " + file.string(), summary);
  ASSERT_EQ(r.code, 0) << r.err;
  char seconds[32];
  // The duration is the last instant's frame over the default rate, printed with six decimals on
  // both sides so that the two compare as text.
  std::snprintf(seconds, sizeof seconds, "%.6f", double(reference.back().frame) / 44100.0);
  const std::string expected =
      "128 300 [{'tick': 0, 'tempo': 371519}, {'tick': 100, 'tempo': 450000}] 16 "
      "{'notes': 2, 'noteRecords': 4, 'programs': 1, 'pitchBends': 2, 'controllers': [0, 2, 0, 0, 0, 0, 0]} 1 "
      "{'notes': 0, 'noteRecords': 0, 'programs': 0, 'pitchBends': 0, 'controllers': [0, 0, 0, 0, 0, 0, 0]} "
      "{'length': 96, 'polyphony': 3, 'routes': 2} 6 22 127 ['hello', 'w\"x'] " +
      std::to_string(reference.size()) + " " + seconds + "\n";
  EXPECT_EQ(r.err, expected);  // the summary line goes to the captured stderr
  const ToolRun text = orvo("info " + file.string());
  EXPECT_EQ(text.code, 0);
  EXPECT_NE(text.out.find("masterHighCut 127"), std::string::npos);
}

TEST(OrvoTool, TheCompiledInTune) {
  for (const char* args : {"info --builtin", "info builtin --json", "events --builtin"}) {
    const ToolRun r = orvo(args);
    EXPECT_EQ(r.code, 0) << args << ": " << r.err;
    EXPECT_FALSE(r.out.empty()) << args;
  }
  const ToolRun events = orvo("events --builtin");
  // The output ends in a newline, so the search starts one character before it and finds the end
  // of the line before the last. With a single line nothing is found, and npos + 1 wraps to 0, the
  // start of that line.
  const std::string last = events.out.substr(events.out.rfind('\n', events.out.size() - 2) + 1);
  EXPECT_EQ(last.substr(last.size() - 3), "fd\n");
}

TEST(OrvoTool, ExitCodesAndMessages) {
  auto bytes = buildModule(sample());
  const fs::path good = writeModule("good.orvo", bytes);
  // Forty bytes end inside channel 0's notes: four records of 5 bytes from offset 36 would reach
  // 56.
  const fs::path cut = writeModule("cut.orvo", {bytes.begin(), bytes.begin() + 40});
  auto badText = bytes;
  // Overwrites the zero that ends the last text. `w"x` with its zero takes 4 bytes, from 18 up to
  // the block's end at 22, hence the numbers in the expected message.
  badText.back() = 'x';
  const fs::path text = writeModule("text.orvo", badText);
  struct Case {
    std::string args;
    int code;
    std::string err;  // start of stderr; for code 1 the whole single line
  } cases[] = {
      {"info", 2, ""},
      {"events", 2, ""},
      {"info " + good.string() + " --builtin", 2, ""},
      {"info --bogus " + good.string(), 2, ""},
      {"frobnicate", 2, ""},
      {"", 2, ""},
      {"events --rate 0 " + good.string(), 2, ""},
      {"info " + (scratch() / "missing.orvo").string(), 1,
       (scratch() / "missing.orvo").string() + ": cannot open the module: No such file or directory\n"},
      {"events " + cut.string(), 1,
       cut.string() + ": channel 0 notes: 4 records need 20 bytes at offset 36, but the file ends at 40\n"},
      {"info --json " + text.string(), 1,
       text.string() + ": speech text 1: the text at offset 18 has no zero byte before the block ends at 22\n"},
  };
  for (const Case& c : cases) {
    const ToolRun r = orvo(c.args);
    EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.err;
    // For usage errors, code 2, just the exit code is compared; a bad module must also give the
    // exact message and leave stdout empty, with no partial listing.
    if (c.code == 1) {
      EXPECT_EQ(r.err, c.err) << c.args;
      EXPECT_EQ(r.out, "") << c.args;
    }
  }
  // A cut through every count and size field, and just past it.
  ModuleLayout layout;
  // Builds the same module again, this time also recording where its count fields lie.
  bytes = buildModule(sample(), &layout);
  for (const auto& field : layout.counts) {
    for (size_t n : {field.offset + 2, field.offset + 5}) {
      const fs::path p = writeModule("sweep.orvo", {bytes.begin(), bytes.begin() + n});
      const ToolRun r = orvo("events " + p.string());
      EXPECT_EQ(r.code, 1) << field.name << " cut at " << n;
      // Searching backwards from position 0 can match only at the start, so this tests that the
      // message begins with the file's path.
      EXPECT_EQ(r.err.rfind(p.string() + ": ", 0), 0u) << r.err;
      // The first newline must be the last character, which means exactly one line. An empty
      // stderr would pass here, as both sides become npos, but fails the check above.
      EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    }
  }
  EXPECT_EQ(orvo("info --help").code, 0);
  EXPECT_EQ(orvo("events --help").code, 0);
}


TEST(OrvoTool, TheMistakesPeopleMakeGetMessagesThatSayWhatToDo) {
  // A minimal MIDI file: one track at 96 ticks per quarter note, holding note 60 for 96 ticks. The
  // track length 12 is three events of 4 bytes each, delta time included, and must change with
  // them.
  const std::vector<uint8_t> midi = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 12,
                                     0, 0x90, 60, 100, 96, 0x80, 60, 0, 0, 0xFF, 0x2F, 0};
  const fs::path song = writeModule("song.mid", midi);
  auto text = [](const std::string& name, const std::string& body) {
    const fs::path p = scratch() / name;
    std::ofstream(p) << body;
    return p;
  };
  // The banks name song.mid without a folder, and all of these files are written side by side in
  // the scratch folder.
  const fs::path bank = text("bank.toml", "midi = \"song.mid\"\n[[patch]]\nname = \"a\"\n");
  // The position of `midi` on the third line and, in the next bank, of `reverbTime` on the fourth
  // is what the expected messages quote, so adding a line here changes them.
  const fs::path late = text("late.toml", "[globals]\nreverbTime = 1\nmidi = \"song.mid\"\n[[patch]]\nname = \"a\"\n");
  const fs::path global = text("global.toml", "midi = \"song.mid\"\n[[patch]]\nname = \"a\"\nreverbTime = 1\n");
  const std::string wav = (scratch() / "x.wav").string();
  struct Case {
    std::string args;
    int code;
    // Matched anywhere in stderr, as the messages may carry more text around it. In the phoneme
    // case, `h ax l ow ` takes ten characters, so the bad symbol starts at column 11.
    std::string err;  // part of stderr
  } cases[] = {
      {"rendr --builtin", 2, "there is no subcommand 'rendr'; did you mean 'orvo render'?"},
      {"render " + bank.string() + " -o " + wav, 1,
       "this is a patch bank (TOML), not a tune module; make a module from it with `orvo build " + bank.string()},
      {"info " + song.string(), 1, "this is a MIDI file, not a tune module"},
      {"speak \"h ax l ow xq\" -o " + wav, 1, "'x' at column 11 starts no phoneme symbol"},
      {"build " + late.string(), 1,
       "late.toml:3: key 'midi': written below the [globals] header, so TOML reads it as part of that table; it "
       "belongs at the top of the file"},
      {"build " + global.string(), 1, "global.toml:4: key 'reverbTime': written below the [[patch]] (\"a\") header"},
  };
  for (const Case& c : cases) {
    const ToolRun r = orvo(c.args);
    EXPECT_EQ(r.code, c.code) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args << "\n" << r.err;
  }
  // A MIDI file alone builds with the starter bank, beside itself.
  const ToolRun r = orvo("build " + song.string() + " --loudness off");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("song.orvo: "), std::string::npos) << r.out;
  // The count is the single note-on of the MIDI bytes above.
  EXPECT_NE(r.out.find(", 1 notes,"), std::string::npos) << r.out;
  // No output path was given, so the module's name comes from song.mid with the extension
  // replaced.
  EXPECT_TRUE(fs::exists(scratch() / "song.orvo"));
}
}  // namespace
}  // namespace orvo::test
