// The instrument behind the plugin formats: its real-time rules (nothing
// allocated, no lock taken, no NaN or denormal out), the sample rates it
// refuses, its bank as state and its host parameters.
#include "plugin/instrument.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <thread>
#include <chrono>
#include <string>
#include <vector>

#include "format/params.h"
#include "support/counted_allocation.h"
#include "orvo/bank.h"
#include "plugin/host_params.h"
#include "synth/engine/synth_engine.h"

using orvo::test::allocations;
using orvo::test::counting;
using orvo::test::locks;

namespace orvo::plugin {
namespace {

using Messages = std::vector<MidiMessage>;

// The length is 3 even for a program change, which has only two bytes in MIDI; its third byte is
// then the default 0.
MidiMessage msg(uint32_t frame, uint8_t a, uint8_t b, uint8_t c = 0) { return {frame, 3, {a, b, c}}; }

// Finds a parameter by its symbol, so that the tests do not depend on its position. An unknown
// symbol fails the test but returns 0, a valid index, and the test runs on to its end.
uint32_t paramIndex(const std::string& symbol) {
  for (uint32_t i = 0; i < kHostParamCount; ++i)
    if (hostParam(i).symbol == symbol) return i;
  ADD_FAILURE() << "no parameter " << symbol;
  return 0;
}

// Output buffers that start as zeros. A process call may ask for at most n frames.
struct Out {
  std::vector<float> left, right;
  explicit Out(uint32_t n) : left(n), right(n) {}
};

// A patch with a long release and reverb and delay tails, to hear the end
// of every decay.
std::string tailBank() {
  tool::Bank bank = defaultBank();
  bank.globals[param::reverbTime] = 127;
  bank.globals[param::delayAmount] = 110;
  bank.globals[param::delayFeedback] = 120;
  for (TunePatch& p : bank.patches) {
    p.params[param::env1Release] = 90;
    p.params[param::patchByte(param::reverbSend)] = 127;
    p.params[param::patchByte(param::delaySend)] = 100;
  }
  return tool::writeBank(bank);
}

// Everything that may allocate (the bank, the buffers, the event list) is prepared first, and one
// short process call takes the bank over, so that the counted part holds only steady playing and
// parameter changes.
TEST(Instrument, ProcessAllocatesNothingAndTakesNoLock) {
#ifdef ORVO_TEST_SANITIZED
  GTEST_SKIP() << "the sanitizers' allocators are not counted";
#endif
  Instrument inst;
  std::string error;
  ASSERT_TRUE(inst.loadBank(tailBank(), "tail", error)) << error;
  Out out(4096);
  Messages events;
  // 97 is 1 modulo 16, so each note goes to the next channel: frame 0 plays key 40 on channel 0,
  // frame 97 plays key 87 on channel 1. That makes 43 notes in the block.
  for (uint32_t f = 0; f < 4096; f += 97) events.push_back(msg(f, 0x90 | (f % 16), 40 + f % 50, 100));
  events.push_back(msg(4000, 0xB1, 1, 90));
  events.push_back(msg(4001, 0xC2, 3));
  inst.process(nullptr, 0, out.left.data(), out.right.data(), 16);  // takes the loaded bank

  // The counters see what they are meant to see.
  allocations = 0;
  locks = 0;
  counting = true;
  ::operator delete(::operator new(16));
  pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
  pthread_mutex_lock(&m);
  pthread_mutex_unlock(&m);
  // Switched off before the assertions, whose own allocations would otherwise be counted.
  counting = false;
  // At least one, not exactly one: a single operator new is counted there and again in the malloc
  // it calls.
  ASSERT_GE(allocations.load(), 1);
  ASSERT_GE(locks.load(), 1);

  allocations = 0;
  locks = 0;
  counting = true;
  // The first block carries all the events; the other 49 pass a null pointer with a count of 0 and
  // play on what was started. Each parameter change is picked up with counting still on.
  for (int block = 0; block < 50; ++block) {
    inst.process(block == 0 ? events.data() : nullptr, block == 0 ? static_cast<uint32_t>(events.size()) : 0,
                 out.left.data(), out.right.data(), 4096);
    // paramIndex builds a std::string inside the counted part. These names have at most 13
    // characters, which libstdc++ stores in the object itself; a name of 16 or more would allocate
    // and fail the test without the instrument's doing.
    inst.setParameter(paramIndex("filter1Cutoff"), static_cast<float>(block));
    inst.setParameter(paramIndex("route3Amount"), static_cast<float>(block));
    inst.setParameter(paramIndex("reverbTime"), static_cast<float>(60 + block));
  }
  counting = false;
  EXPECT_EQ(allocations.load(), 0);
  EXPECT_EQ(locks.load(), 0);
}

// Starts notes on 15 channels, releases them and listens for a minute. The end need not be exact
// zeros: a last block below 1e-6 (-120 dBFS) passes, while a single denormal or non-finite sample
// anywhere fails.
TEST(Instrument, TailsEndInZerosWithNoDenormalAndNoNaN) {
  Instrument inst;
  std::string error;
  ASSERT_TRUE(inst.loadBank(tailBank(), "tail", error)) << error;
  Out out(4096);
  Messages events;
  // Channels 0 to 14 with keys 30 to 72. Channel 15, the one the host parameters call speech, is
  // left out.
  for (int c = 0; c < 15; ++c) events.push_back(msg(0, 0x90 | c, 30 + 3 * c, 127));
  for (int c = 0; c < 15; ++c) events.push_back(msg(2000, 0x80 | c, 30 + 3 * c, 0));
  long denormals = 0, nonFinite = 0;
  float lastPeak = 1.0f;
  // The division rounds down to 645 blocks, 2,641,920 frames or about 59.9 seconds.
  for (int block = 0; block < 44100 * 60 / 4096; ++block) {  // a minute
    inst.process(block == 0 ? events.data() : nullptr, block == 0 ? static_cast<uint32_t>(events.size()) : 0,
                 out.left.data(), out.right.data(), 4096);
    // Reset for each block, so that after the loop only the peak of the last one remains.
    lastPeak = 0.0f;
    for (uint32_t i = 0; i < 4096; ++i)
      for (float s : {out.left[i], out.right[i]}) {
        // Counted apart from the peak, because std::max(lastPeak, NaN) keeps lastPeak and a NaN
        // would go unseen there.
        if (!std::isfinite(s)) ++nonFinite;
        if (std::fpclassify(s) == FP_SUBNORMAL) ++denormals;
        lastPeak = std::max(lastPeak, std::fabs(s));
      }
  }
  EXPECT_EQ(nonFinite, 0);
  EXPECT_EQ(denormals, 0);
  EXPECT_LT(lastPeak, 1.0e-6f);
}

// One instance goes through all the rates, the refused ones first, so the supported ones also show
// that a refusal is not final: the next good rate plays again.
TEST(Instrument, UnsupportedRatesPlaySilenceAndSayWhy) {
  Instrument inst;
  Out out(512);
  const Messages note = {msg(0, 0x90, 60, 100)};
  struct Case {
    double rate;
    bool supported;
  };
  for (const Case& c : {Case{192000.0, false}, Case{16000.0, false}, Case{0.0, false}, Case{NAN, false},
                        Case{96000.0, true}, Case{22050.0, true}, Case{44100.0, true}}) {
    SCOPED_TRACE(c.rate);
    EXPECT_EQ(inst.setSampleRate(c.rate), c.supported);
    // The status parameter reads 1 while the rate is refused and 0 once it is accepted.
    EXPECT_EQ(inst.parameter(kStatusParam), c.supported ? 0.0f : 1.0f);
    // Filled with ones, so that a process call that returned without writing could not pass for
    // silence.
    std::fill(out.left.begin(), out.left.end(), 1.0f);
    inst.process(note.data(), 1, out.left.data(), out.right.data(), 512);
    float peak = 0.0f;
    for (float s : out.left) peak = std::max(peak, std::fabs(s));
    if (c.supported) {
      EXPECT_GT(peak, 0.01f);
    } else {
      EXPECT_EQ(peak, 0.0f);
    }
  }
}

TEST(Instrument, BankSavedAndLoadedByteForByte) {
  Instrument a;
  // Saved before any process call: a save must not depend on a running audio thread.
  const std::string first = a.saveBank();
  // The default: sixteen patches, channel c on program c.
  tool::Bank parsed;
  std::string error;
  std::vector<std::string> warnings;
  ASSERT_TRUE(tool::parseBank(first, "saved", parsed, error, warnings)) << error;
  EXPECT_EQ(parsed.patches.size(), 16u);
  EXPECT_EQ(parsed.startPrograms[15], 15);

  // Edits through parameters are in the next save, and a second instance
  // that loads it saves the same bytes.
  a.setParameter(kChannelParam, 3);
  // The patch parameters act on the channel chosen by kChannelParam. Channel 3 starts on program
  // 3, so this lands in patches[3], and patches[2] must keep its mode 1.
  a.setParameter(paramIndex("osc1Mode"), 5);
  a.setParameter(paramIndex("route2Destination"), 21);
  a.setParameter(paramIndex("delayFeedback"), 99);
  const std::string edited = a.saveBank();
  ASSERT_TRUE(tool::parseBank(edited, "edited", parsed, error, warnings)) << error;
  EXPECT_EQ(parsed.patches[3].params[param::osc1Mode], 5);
  EXPECT_EQ(parsed.patches[2].params[param::osc1Mode], 1);
  // Only the second route was set, but a bank stores routes as a list, so the first has to be
  // written too. Its amount 64 and its end destination make it do nothing.
  ASSERT_EQ(parsed.patches[3].routes.size(), 2u);  // slot 2 brings slot 1 in, neutral
  EXPECT_EQ(parsed.patches[3].routes[0].amount, 64);
  EXPECT_EQ(parsed.patches[3].routes[0].destination, kEndChannelDestination);
  EXPECT_EQ(parsed.patches[3].routes[1].destination, param::filter1Cutoff);
  EXPECT_EQ(parsed.globals[param::delayFeedback], 99);

  Instrument b;
  // Loading and saving must give the identical text, so whatever the writer puts out, the parser
  // has to read back without loss.
  ASSERT_TRUE(b.loadBank(edited, "edited", error)) << error;
  EXPECT_EQ(b.saveBank(), edited);

  // Restoring every parameter to the value it shows changes nothing (no
  // route is added by the defaults of unused slots).
  b.setParameter(kChannelParam, 3);
  // The channel is chosen beforehand, because the patch values shown are those of the selected
  // channel. The loop starts at 1 and ends before kStatusParam, which is an output.
  for (uint32_t i = 1; i < kStatusParam; ++i) b.setParameter(i, b.parameter(i));
  EXPECT_EQ(b.saveBank(), edited);
}

// Goes through real files: b must end up with the bank of a, and failures must name the path in
// the error.
TEST(Instrument, BankFilesWrittenWholeAndReadBack) {
  const std::string dir = ::testing::TempDir();
  const std::string path = dir + "/saved_bank.toml";
  Instrument a;
  a.setParameter(paramIndex("reverbTime"), 33);
  std::string error;
  ASSERT_TRUE(a.saveBankFile(path, error)) << error;
  Instrument b;
  ASSERT_TRUE(b.loadBankFile(path, error)) << error;
  EXPECT_EQ(b.saveBank(), a.saveBank());
  // A successful save may not leave its path + ".saving" file; fopen for reading returns null when
  // there is none.
  std::FILE* left = std::fopen((path + ".saving").c_str(), "rb");
  EXPECT_EQ(left, nullptr) << "the temporary file is left behind";
  if (left) std::fclose(left);
  std::remove(path.c_str());

  // The folder does not exist, so the save must return false and give the path together with the
  // reason.
  EXPECT_FALSE(a.saveBankFile(dir + "/no such folder/bank.toml", error));
  EXPECT_NE(error.find("no such folder/bank.toml: cannot write"), std::string::npos) << error;
  EXPECT_FALSE(b.loadBankFile(dir + "/no such bank.toml", error));
  EXPECT_NE(error.find("no such bank.toml"), std::string::npos) << error;
}

TEST(Instrument, BanksLoadedWhileTheAudioThreadPlays) {
  // One thread loads, edits and saves banks while another processes: every
  // save is a whole bank, and the audio thread ends up on the last one.
  Instrument inst;
  std::vector<std::string> banks;
  for (int i = 0; i < 3; ++i) {
    tool::Bank b = defaultBank();
    // The reverb time, 10, 11 or 12, marks which bank is which, so the checks below can tell them
    // apart.
    b.globals[param::reverbTime] = static_cast<uint8_t>(10 + i);
    banks.push_back(tool::writeBank(b));
  }
  std::atomic<bool> done{false};
  // The lambda uses the instrument and the flag by reference, so the thread has to be joined
  // before they go out of scope.
  std::thread audio([&] {
    Out out(256);
    const Messages notes = {msg(0, 0x90, 60, 100), msg(100, 0x91, 64, 100)};
    while (!done.load()) inst.process(notes.data(), 2, out.left.data(), out.right.data(), 256);
  });
  std::string error;
  for (int i = 0; i < 60; ++i) {
    ASSERT_TRUE(inst.loadBank(banks[i % 3], "bank", error)) << error;
    // Three edits made right after the load, while the audio thread may not yet have taken the
    // bank. They leave the reverb time alone, so the save must still show that of the bank just
    // loaded.
    inst.setParameter(paramIndex("delayAmount"), static_cast<float>(i));
    inst.setParameter(paramIndex("filter1Cutoff"), static_cast<float>(i));
    inst.setParameter(paramIndex("route1Amount"), static_cast<float>(i));
    tool::Bank saved;
    std::vector<std::string> warnings;
    ASSERT_TRUE(tool::parseBank(inst.saveBank(), "saved", saved, error, warnings)) << error;
    EXPECT_EQ(saved.globals[param::reverbTime], 10 + i % 3);
  }
  // The last bank is number 59 % 3 = 2, with a reverb time of 12. The parameter may show it only
  // after the audio thread has caught up, so the loop polls up to 1000 times, a millisecond apart.
  for (int spin = 0; spin < 1000 && inst.parameter(paramIndex("reverbTime")) != 10 + 59 % 3; ++spin)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Set only after the wait, as the audio thread must keep processing for the bank to arrive.
  done = true;
  audio.join();
  EXPECT_EQ(inst.parameter(paramIndex("reverbTime")), 10 + 59 % 3);
}

TEST(Instrument, PatchEditsPlayAsTheEditedBank) {
  // Edited through parameters or loaded with the values: the same samples.
  tool::Bank bank = defaultBank();
  bank.patches[0].params[param::filter1Cutoff] = 30;
  // A route is source, amount, destination: the same 1, 100 and pan that are set one by one
  // through the route1 parameters below.
  bank.patches[0].routes.push_back({1, 100, static_cast<uint8_t>(param::pan)});
  std::string error;
  Instrument edited, loaded;
  ASSERT_TRUE(loaded.loadBank(tool::writeBank(bank), "bank", error)) << error;
  Out a(512), b(512);
  // Both instruments process the same 64 frames before the edits. Unequal frame counts would leave
  // the engines at different points, and the exact comparison below would fail.
  edited.process(nullptr, 0, a.left.data(), a.right.data(), 64);
  loaded.process(nullptr, 0, b.left.data(), b.right.data(), 64);
  // No channel is chosen first, so the edits rely on a new instrument starting on channel 0, whose
  // patch is the one changed in the bank above.
  edited.setParameter(paramIndex("filter1Cutoff"), 30);
  edited.setParameter(paramIndex("route1Source"), 1);
  edited.setParameter(paramIndex("route1Amount"), 100);
  edited.setParameter(paramIndex("route1Destination"), static_cast<float>(param::pan));
  const Messages notes = {msg(0, 0x90, 60, 100), msg(10, 0xB0, 1, 127)};
  for (int block = 0; block < 8; ++block) {
    edited.process(block == 0 ? notes.data() : nullptr, block == 0 ? 2 : 0, a.left.data(), a.right.data(), 512);
    loaded.process(block == 0 ? notes.data() : nullptr, block == 0 ? 2 : 0, b.left.data(), b.right.data(), 512);
    // Compared for equality without tolerance: both ways of setting a value must lead to the same
    // engine state.
    ASSERT_EQ(a.left, b.left) << "block " << block;
    ASSERT_EQ(a.right, b.right) << "block " << block;
  }
}

// One instance gets every faulty bank in turn: an unknown mode name, a bank without patches, a
// syntax error reported with file and line, and one patch too many. After each, the saved text
// must equal the first, so nothing may be applied before the whole bank is accepted.
TEST(Instrument, RefusedBanksChangeNothing) {
  Instrument inst;
  const std::string before = inst.saveBank();
  struct Case {
    std::string text, fault;
  };
  tool::Bank tooMany = defaultBank();
  tooMany.patches.resize(129, tooMany.patches[0]);
  // The copies get the names "0" to "128", so repeated names cannot be the cause of the refusal.
  for (size_t i = 0; i < tooMany.patches.size(); ++i) tooMany.patches[i].name = std::to_string(i);
  const std::vector<Case> cases = {
      {"midi = \"x.mid\"\n[[patch]]\nname = \"a\"\nosc1Mode = \"Square\"\n", "Square"},
      {"midi = \"x.mid\"\n", "no patch"},
      {"not toml at all [", "bad.toml:1"},
      {tool::writeBank(tooMany), "128"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(inst.loadBank(c.text, "bad.toml", error));
    EXPECT_NE(error.find(c.fault), std::string::npos) << error;
    EXPECT_EQ(inst.saveBank(), before);
  }
}

TEST(Instrument, ProgramsOutsideTheBankAreIgnored) {
  Instrument inst;
  std::string error;
  tool::Bank bank = defaultBank();
  bank.patches.resize(2);
  // The default puts channel c on program c, which would leave most channels pointing past the two
  // remaining patches.
  for (int& p : bank.startPrograms) p = 0;
  ASSERT_TRUE(inst.loadBank(bank, error)) << error;
  Out out(256);
  // All three events fall on frame 0 and count in list order: program 1 exists and is taken,
  // program 100 does not and channel 1 stays on 0, and then a note plays on that channel.
  const Messages events = {msg(0, 0xC0, 1), msg(0, 0xC1, 100), msg(0, 0x91, 60, 100)};
  inst.process(events.data(), static_cast<uint32_t>(events.size()), out.left.data(), out.right.data(), 256);
  int32_t programs[kChannelCount];
  // Read from the engine after the block, since the program changes take effect only through
  // process.
  getPrograms(inst.engine(), programs);
  EXPECT_EQ(programs[0], 1);
  EXPECT_EQ(programs[1], 0);
}

// The literal slots, ranges and texts pin the layout of the parameter table: moving a parameter or
// renaming a value must fail here.
TEST(HostParams, NamesRangesAndTextsFromTheParameterTable) {
  EXPECT_EQ(hostParam(kChannelParam).maximum, 15);
  EXPECT_EQ(valueText(hostParam(kChannelParam), 15), "MIDI 16 (speech)");
  const HostParam& mode = hostParam(paramIndex("filter1Mode"));
  EXPECT_EQ(mode.slot, 20);
  EXPECT_EQ(mode.maximum, 7);
  EXPECT_EQ(valueText(mode, 6), "LadderLowPass");
  const HostParam& ring = hostParam(paramIndex("osc2Ring"));
  EXPECT_EQ(ring.maximum, 1);
  EXPECT_EQ(valueText(ring, 1), "on");
  EXPECT_EQ(valueText(hostParam(paramIndex("filter1Cutoff")), 99), "99");
  EXPECT_EQ(valueText(hostParam(paramIndex("route1Source")), 12), "key");
  EXPECT_EQ(valueText(hostParam(paramIndex("route1Destination")), 88), "none");
  EXPECT_EQ(hostParam(paramIndex("masterCompOutGain")).slot, 21);
  EXPECT_EQ(hostParam(kFirstGlobalParam).symbol, "reverbTime");
  for (uint32_t i = 0; i < kHostParamCount; ++i) {
    const HostParam& p = hostParam(i);
    EXPECT_LE(p.minimum, p.defaultValue) << p.symbol;
    EXPECT_LE(p.defaultValue, p.maximum) << p.symbol;
    // Each pair is compared once. A repeated symbol would also mislead paramIndex, which returns
    // the first match.
    for (uint32_t j = 0; j < i; ++j) EXPECT_NE(hostParam(j).symbol, p.symbol);
  }
}

}  // namespace
}  // namespace orvo::plugin
