// The tool's files: inputs read with a limit and clear messages, outputs
// that appear whole or not at all and never over an input, and an interrupt
// that leaves the old output as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "orvo/input_file.h"
#include "orvo/output_file.h"
#include "orvo/utf8.h"

namespace orvo::test {
namespace {

namespace fs = std::filesystem;
using tool::kInputLimitBytes;
using tool::readInputFile;

// Must be called from inside a running test, whose suite and name make the folder unique. Emptying
// it first matters because many tests compare the whole listing, and leftovers of an earlier run
// would fail them.
fs::path scratch() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  fs::path dir = fs::path(ORVO_BINARY_DIR) / "test-scratch" /
                 (std::string(info->test_suite_name()) + "." + info->name());
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// Gives an empty string for a file that cannot be opened, so a missing file and an empty one look
// alike here.
std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream is destroyed at the end of the statement, so the text is flushed and the
// file closed before the caller goes on.
void put(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// The names in a folder, sorted.
std::vector<std::string> listing(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // Directory iteration has no specified order; sorting lets callers compare against a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

// The outcome of one run of the tool; code is -1 when the shell that ran it did not exit normally.
struct ToolRun {
  int code;
  std::string out, err;
};

const fs::path& orvoBinary() {
  static const fs::path binary = fs::path(ORVO_BINARY_DIR) / "tools" / "orvo" / "orvo";
  return binary;
}

// Goes through the shell with dir as the working folder, so args may use names relative to it and
// redirections such as "< folder". The two capture files are read and then deleted, which leaves
// in the listing only what the tool itself made.
ToolRun orvo(const fs::path& dir, const std::string& args) {
  const fs::path out = dir / "stdout.txt", err = dir / "stderr.txt";
  const std::string command =
      "cd '" + dir.string() + "' && " + orvoBinary().string() + " " + args + " >stdout.txt 2>stderr.txt";
  const int status = std::system(command.c_str());
  // system() returns a wait status, not an exit code, so it has to be unpacked. Braced
  // initializers run left to right, and both files are read before the removal below.
  ToolRun r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
  fs::remove(out);
  fs::remove(err);
  return r;
}

TEST(InputFile, RefusesWhatCannotBeAnInputWithTheReason) {
  const fs::path dir = scratch();
  // 100 and 101 bytes lie on either side of the limit of 100 used below: a file of exactly the
  // limit is still read.
  put(dir / "small", std::string(100, 'x'));
  put(dir / "over", std::string(101, 'x'));
  {
    std::ofstream sparse(dir / "sparse", std::ios::binary);
  }
  // Grows the empty file to 1 GiB, sixteen times the default limit, without writing that much
  // data.
  fs::resize_file(dir / "sparse", uint64_t{1} << 30);
  // A relative path, because the message for a missing file must then add the absolute place where
  // it looked.
  const fs::path relativeAbsent = (dir / "absent").lexically_relative(fs::current_path());
  struct Case {
    std::string path;
    uint64_t limit;
    std::string expected;  // empty: read
  } cases[] = {
      {(dir / "small").string(), 100, ""},
      {(dir / "over").string(), 100, "larger than the limit of 100 bytes"},
      {(dir / "sparse").string(), kInputLimitBytes, "larger than the limit of 64 MiB"},
      {"/dev/zero", kInputLimitBytes, "is a device, not a module"},
      {dir.string(), kInputLimitBytes, "is a directory, not a module"},
      {relativeAbsent.string(), kInputLimitBytes,
       "No such file or directory (looked for " + (fs::current_path() / relativeAbsent).lexically_normal().string() +
           ")"},
      {(dir / "small" / "x").string(), kInputLimitBytes, "Not a directory"},
      {"", kInputLimitBytes, "no module named"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes;
    std::string error;
    const bool ok = readInputFile(c.path, bytes, error, "module", c.limit);
    if (c.expected.empty()) {
      EXPECT_TRUE(ok) << c.path << ": " << error;
      // The one readable case is the file of 100 bytes.
      EXPECT_EQ(bytes.size(), 100u);
    } else {
      EXPECT_FALSE(ok) << c.path;
      EXPECT_TRUE(bytes.empty());
      EXPECT_EQ(error.rfind(c.path.empty() ? "(empty path)" : c.path + ": ", 0), 0u) << error;
      EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
  }
}

// Runs the real program, so that each command is shown to read through the bounded path and to
// name the kind of file it wanted.
TEST(InputFile, EveryInputOfTheToolIsBounded) {
  const fs::path dir = scratch();
  fs::create_directory(dir / "folder");
  // The bank itself is readable but names a device as its MIDI file, so building it gets as far as
  // the second input before it is refused.
  put(dir / "bank.toml", "midi = \"/dev/zero\"\n");
  struct Case {
    std::string args, expected;
  } cases[] = {
      {"info /dev/zero", "/dev/zero: is a device, not a module"},
      {"render /dev/urandom -o x.wav", "/dev/urandom: is a device, not a module"},
      {"build /dev/zero -o x.orvo", "/dev/zero: is a device, not a bank"},
      {"build bank.toml -o x.orvo", "/dev/zero: is a device, not a MIDI file"},
      {"info /dev/stdin < /dev/zero", "/dev/stdin: is a device, not a module"},
      {"info /dev/stdin < folder", "/dev/stdin: is a directory, not a module"},
      {"build folder -o x.orvo", "folder: is a directory, not a bank"},
      {"speak --words hello --dict /dev/zero -o x.wav", "/dev/zero: is a device, not a pronouncing dictionary"},
  };
  for (const Case& c : cases) {
    const ToolRun r = orvo(dir, c.args);
    EXPECT_EQ(r.code, 1) << c.args << "\n" << r.err;
    EXPECT_NE(r.err.find(c.expected), std::string::npos) << c.args << "\n" << r.err;
  }
  // No x.wav or x.orvo, and no temporary either: a refused input leaves nothing behind.
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"bank.toml", "folder"}));

  // A pipe has no size: it is read up to the limit, and no further.
  const std::string command = "cat /dev/zero | " + orvoBinary().string() + " info /dev/stdin 2>&1 >/dev/null";
  // The order of the redirections matters: stderr is pointed at the pipe first, and only then is
  // stdout thrown away. Swapped, both would be lost.
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  char line[256] = {};
  ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
  EXPECT_STREQ(line, "/dev/stdin: the module is larger than the limit of 64 MiB\n");
  ::pclose(pipe);
}

// bad is the offset where the first malformed sequence starts, or the length of the text if there
// is none. The second text has 2+1+2+1+3+1+4 = 14 bytes and is well formed; "x\xE2\x82" reports 1,
// the lead byte, not the end where the continuation is missing.
TEST(Utf8, FindsTheFirstByteThatIsNotWellFormed) {
  struct Case {
    std::string text;
    size_t bad;
  } cases[] = {
      {"plain", 5},
      {"\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", 14},
      {"a\x80", 1},                  // a lone continuation byte
      {"a\xC0\xAF", 1},              // overlong '/'
      {"ab\xE0\x80\xAF", 2},         // overlong in three bytes
      {"\xED\xA0\x80", 0},           // a surrogate
      {"\xF4\x90\x80\x80", 0},       // above U+10FFFF
      {"x\xE2\x82", 1},              // cut short at the end
      {"x\xE2(\xAC", 1},             // a continuation missing
      {"\xF5\x80\x80\x80", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(tool::firstInvalidUtf8(c.text), c.bad) << c.text;
  // Lines and columns count from 1 and columns count bytes: offset 5 is the third byte after the
  // newline at offset 2.
  EXPECT_EQ(tool::describeOffset("ab\ncd\xFF", 5), "line 2, column 3");
}

TEST(Utf8, ABankThatIsNotUtf8IsRefusedWhereTheFaultIs) {
  const fs::path dir = scratch();
  put(dir / "bank.toml", "midi = \"a.mid\"\n# caf\xE9\n");
  const ToolRun r = orvo(dir, "build bank.toml -o x.orvo");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("bank.toml: line 2, column 6: the bank is not valid UTF-8 text"), std::string::npos) << r.err;
}

TEST(OutputFile, ReplacesTheOldFileOnlyWhenCommitted) {
  const fs::path dir = scratch();
  const fs::path out = dir / "out.bin";
  put(out, "old");
  ::chmod(out.c_str(), 0640);
  std::string error;
  {
    // The inner scope matters: leaving it destroys the OutputFile with its data written but not
    // committed, which must remove the temporary and keep the old file.
    tool::OutputFile file;
    ASSERT_TRUE(file.open(out.string(), {}, error)) << error;
    ASSERT_TRUE(file.write("new data", 8, error)) << error;
    EXPECT_EQ(slurp(out), "old");
    EXPECT_EQ(listing(dir).size(), 2u);  // the output and its temporary
  }  // dropped without a commit
  EXPECT_EQ(slurp(out), "old");
  EXPECT_EQ(listing(dir), std::vector<std::string>{"out.bin"});

  ASSERT_TRUE(tool::writeOutputFile(out.string(), "new data", 8, {}, error)) << error;
  EXPECT_EQ(slurp(out), "new data");
  // The mode 0640 set on the old file must survive its replacement by a new one.
  EXPECT_EQ(fs::status(out).permissions() & fs::perms::all, fs::perms(0640));
  EXPECT_EQ(listing(dir), std::vector<std::string>{"out.bin"});

  // A link is followed: its target gets the data and the link stays.
  fs::create_symlink("out.bin", dir / "link");
  // Renaming the temporary onto the link's own name would turn the link into a plain file, so the
  // target has to be resolved first.
  ASSERT_TRUE(tool::writeOutputFile((dir / "link").string(), "via link", 8, {}, error)) << error;
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(slurp(out), "via link");
}

TEST(OutputFile, RefusesAnInputADirectoryAndAFullDevice) {
  const fs::path dir = scratch();
  const fs::path input = dir / "in.orvo";
  put(input, "input");
  // A second name for the same file: comparing paths would not catch it, so the check has to
  // compare the files themselves.
  fs::create_hard_link(input, dir / "other-name");
  std::string error;
  // One object serves all four refused opens, so a failed open must leave it ready for another.
  tool::OutputFile file;
  // The empty name in the list of inputs must not keep the real one after it from being compared.
  EXPECT_FALSE(file.open(input.string(), {"", input.string()}, error));
  EXPECT_NE(error.find("is also an input of this command"), std::string::npos) << error;
  EXPECT_FALSE(file.open((dir / "other-name").string(), {input.string()}, error));
  EXPECT_NE(error.find("is also an input"), std::string::npos) << error;
  EXPECT_FALSE(file.open(dir.string(), {}, error));
  EXPECT_NE(error.find("is a directory"), std::string::npos) << error;
  EXPECT_FALSE(file.open((dir / "no" / "such").string(), {}, error));
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
  // /dev/full can be opened but fails each write with "no space left", which brings the error path
  // of writing into play without filling a disk.
  EXPECT_FALSE(tool::writeOutputFile("/dev/full", "x", 1, {}, error));
  EXPECT_NE(error.find("/dev/full: writing failed: No space left on device"), std::string::npos) << error;
  EXPECT_TRUE(tool::writeOutputFile("/dev/null", "x", 1, {}, error)) << error;
  EXPECT_EQ(slurp(input), "input");
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"in.orvo", "other-name"}));
}

TEST(OutputFile, TheToolNeverWritesOverItsInputs) {
  const fs::path dir = scratch();
  // Prepares one input of each kind: the dump turns the built-in tune into a bank and a MIDI file,
  // and building those gives the module. The copies taken afterwards are what the files must still
  // equal at the end.
  ASSERT_EQ(orvo(dir, "render --builtin --seconds 0.1 -o tune.wav").code, 0);
  ASSERT_EQ(orvo(dir, "build --dump bank.toml --midi song.mid builtin").code, 0);
  ASSERT_EQ(orvo(dir, "build bank.toml -o tune.orvo").code, 0);
  const std::string module = slurp(dir / "tune.orvo"), midi = slurp(dir / "song.mid"), bank = slurp(dir / "bank.toml");
  // song.mid in the second case is an indirect input: it is not on the command line but named
  // inside bank.toml. In the two dump cases only one of the outputs collides with the input.
  struct Case {
    std::string args;
  } cases[] = {
      {"render tune.orvo --seconds 0.1 -o tune.orvo"},
      {"build bank.toml -o song.mid"},
      {"build bank.toml -o bank.toml"},
      {"build --dump tune.orvo --midi x.mid tune.orvo"},
      {"build --dump x.toml --midi tune.orvo tune.orvo"},
  };
  for (const Case& c : cases) {
    const ToolRun r = orvo(dir, c.args);
    EXPECT_NE(r.code, 0) << c.args;
    // Only exit code 1 must come with this message. For another nonzero code the 0 stands in for a
    // found position, so the check passes.
    EXPECT_NE(r.code == 1 ? r.err.find("is also an input") : 0, std::string::npos) << c.args << "\n" << r.err;
  }
  EXPECT_EQ(slurp(dir / "tune.orvo"), module);
  EXPECT_EQ(slurp(dir / "song.mid"), midi);
  EXPECT_EQ(slurp(dir / "bank.toml"), bank);
  // Neither x.mid nor x.toml exists: when one output is refused, the other is not written either.
  EXPECT_EQ(listing(dir), (std::vector<std::string>{"bank.toml", "song.mid", "tune.orvo", "tune.wav"}));
}

TEST(OutputFile, DumpNamesBothOutputsAndWritesNoneWhenOneFails) {
  const fs::path dir = scratch();
  ToolRun r = orvo(dir, "build --dump bank.toml builtin");
  // A missing option is a usage error, told apart by code 2 from the failures at work below, which
  // give 1.
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("needs --midi SONG.mid"), std::string::npos) << r.err;
  r = orvo(dir, "build --dump /dev/full --midi song.mid builtin");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("/dev/full: writing failed"), std::string::npos) << r.err;
  // The MIDI file could have been written, but a bank that fails must not leave it behind on its
  // own.
  EXPECT_TRUE(listing(dir).empty());
  EXPECT_FALSE(fs::exists("/dev/full.mid"));
  // The bank names the MIDI file relative to its own folder.
  fs::create_directory(dir / "events");
  r = orvo(dir, "build --dump bank.toml --midi events/song.mid builtin");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(slurp(dir / "bank.toml").find("midi = \"events/song.mid\""), std::string::npos);
  // Building from the dump shows that the relative path in the bank leads back to the MIDI file.
  EXPECT_EQ(orvo(dir, "build bank.toml -o again.orvo").code, 0);
}

TEST(OutputFile, AnInterruptedRenderLeavesTheOldFile) {
  const fs::path dir = scratch();
  ASSERT_EQ(orvo(dir, "render --builtin --seconds 0.1 -o tune.wav").code, 0);
  const std::string old = slurp(dir / "tune.wav");
  // Forks and executes the tool directly instead of using orvo(), so that child is the tool's own
  // process and the signal reaches it, not a shell. The 3000 seconds of audio are there to keep it
  // busy until then.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int err = ::open((dir / "stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(err, STDERR_FILENO);
    ::execl(orvoBinary().c_str(), "orvo", "render", "--builtin", "--seconds", "3000", "-o",
            (dir / "tune.wav").c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Wait until the render has written into its temporary.
  bool started = false;
  // Polls for at most 500 x 10 ms, about 5 seconds. Asking for more than 100000 bytes makes sure
  // that audio is already in the temporary, not just that it was created.
  for (int i = 0; i < 500 && !started; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (const auto& e : fs::directory_iterator(dir))
      started |= e.path().filename().string().rfind(".tune.wav.tmp", 0) == 0 && fs::file_size(e.path()) > 100000;
  }
  // Not fatal on purpose of order: the child still has to be signalled and collected below even if
  // it never got going.
  EXPECT_TRUE(started);
  ::kill(child, SIGINT);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The tool must catch the signal and exit by itself; a process killed by SIGINT would fail here.
  // The code 130 follows the shell convention of 128 plus the signal number, 2.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_NE(slurp(dir / "stderr.txt").find("orvo: interrupted; " + (dir / "tune.wav").string() + " was not written"),
            std::string::npos);
  // Created by the test, not the tool, so it has to go before the listing is compared.
  fs::remove(dir / "stderr.txt");
  EXPECT_EQ(slurp(dir / "tune.wav"), old);
  EXPECT_EQ(listing(dir), std::vector<std::string>{"tune.wav"});
}

}  // namespace
}  // namespace orvo::test
