// The Standard MIDI File reader: running status, meta events, formats 0 and
// 1, and files that end early or break the framing.
#include <gtest/gtest.h>

#include "build_support.h"
#include "orvo/smf.h"

namespace orvo::buildtest {
namespace {

using tool::SmfEvent;
using tool::SmfFile;
using Kind = SmfEvent::Kind;

// Builds the shared sample as a format 1 file. Track 0 holds only meta events, and track 1 sends
// everything on channel 2 (status low nibble 2), leaving out the status byte in three places.
// smf() writes the number of tracks into the header and track() appends an end-of-track marker to
// each, so cutting bytes off the end always contradicts a declared size or count.
std::vector<uint8_t> twoTrackFile() {
  return smf(1, 96,
             {track({{0, {0xFF, 0x03, 0x04, 'n', 'a', 'm', 'e'}},
                     {0, tempo(600000)},
                     {0, {0xFF, 0x58, 0x04, 0x06, 0x03, 0x18, 0x08}},
                     {192, tempo(400000)}}),
              track({{0, {0xC2, 0x05}},
                     {0, {0x92, 60, 100}},
                     {0, {64, 90}},  // running status
                     {96, {60, 0}},
                     {0, {0x82, 64, 30}},
                     {10, {0xB2, 7, 100}},
                     {0, {1, 20}},  // running status across controllers
                     {5, {0xF0, 0x03, 0x7E, 0x7F, 0xF7}},
                     {5, {0xE2, 0x00, 0x40}},
                     {0, {0xD2, 0x33}}})});
}

TEST(BuildSmf, ReadsEventsWithRunningStatusAndMetaEvents) {
  std::vector<uint8_t> bytes = twoTrackFile();
  SmfFile file;
  std::string error;
  ASSERT_TRUE(tool::readSmf(bytes.data(), bytes.size(), file, error)) << error;
  EXPECT_EQ(file.format, 1);
  EXPECT_EQ(file.division, 96);
  ASSERT_EQ(file.tracks.size(), 2u);

  const auto& t0 = file.tracks[0];
  // The chunk holds five events, but the end-of-track marker is not handed on as one.
  ASSERT_EQ(t0.size(), 4u);
  EXPECT_EQ(t0[0].kind, Kind::OtherMeta);
  // For a meta event, status carries the meta type (0x03 here), not the leading 0xFF.
  EXPECT_EQ(t0[0].status, 0x03);
  EXPECT_EQ(t0[1].kind, Kind::Tempo);
  EXPECT_EQ(t0[1].tempo, 600000u);
  EXPECT_EQ(t0[2].kind, Kind::TimeSignature);
  EXPECT_EQ(t0[2].numerator, 6);
  // The denominator is stored as a power of two: 2^3 = 8, so this is 6/8.
  EXPECT_EQ(t0[2].denominatorPower, 3);
  EXPECT_EQ(t0[2].thirtySecondsPerBeat, 8);
  EXPECT_EQ(t0[3].tick, 192u);
  EXPECT_EQ(t0[3].tempo, 400000u);

  // What each event of track 1 must decode to. The data bytes are compared for channel messages
  // only, so the zeros in the SysEx row are fillers.
  struct Expected {
    uint64_t tick;
    Kind kind;
    uint8_t status, data1, data2;
  };
  // Ticks are absolute sums of the deltas: 96, then +10 = 106, +5 = 111, +5 = 116. Messages
  // written without a status byte must come back with the inherited one filled in, and
  // one-data-byte messages (0xC2, 0xD2) with data2 at 0.
  const Expected expected[] = {
      {0, Kind::Channel, 0xC2, 5, 0},     {0, Kind::Channel, 0x92, 60, 100}, {0, Kind::Channel, 0x92, 64, 90},
      {96, Kind::Channel, 0x92, 60, 0},   {96, Kind::Channel, 0x82, 64, 30}, {106, Kind::Channel, 0xB2, 7, 100},
      {106, Kind::Channel, 0xB2, 1, 20},  {111, Kind::SysEx, 0xF0, 0, 0},    {116, Kind::Channel, 0xE2, 0, 0x40},
      {116, Kind::Channel, 0xD2, 0x33, 0},
  };
  const auto& t1 = file.tracks[1];
  // Must be fatal: the loop below indexes expected by the size of t1.
  ASSERT_EQ(t1.size(), std::size(expected));
  for (size_t i = 0; i < t1.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(t1[i].tick, expected[i].tick);
    EXPECT_EQ(t1[i].kind, expected[i].kind);
    EXPECT_EQ(t1[i].status, expected[i].status);
    if (expected[i].kind == Kind::Channel) {
      EXPECT_EQ(t1[i].data1, expected[i].data1);
      EXPECT_EQ(t1[i].data2, expected[i].data2);
    }
  }
  // The length counts what follows the length byte, closing 0xF7 included: 7E 7F F7.
  EXPECT_EQ(t1[7].length, 3u);
}

// 2^21 is the smallest delta that no longer fits three 7-bit groups; it is written as 81 80 80 00.
// The false argument leaves out the end-of-track marker, so this also requires that a track may
// simply stop where its chunk ends.
TEST(BuildSmf, FormatZeroAndLongDeltas) {
  // A delta of 2^21 needs a four-byte variable-length number.
  std::vector<uint8_t> bytes = smf(0, 480, {track({{0, {0x90, 60, 1}}, {1u << 21, {60, 0}}}, false)});
  SmfFile file;
  std::string error;
  ASSERT_TRUE(tool::readSmf(bytes.data(), bytes.size(), file, error)) << error;
  EXPECT_EQ(file.format, 0);
  ASSERT_EQ(file.tracks.size(), 1u);
  ASSERT_EQ(file.tracks[0].size(), 2u);
  EXPECT_EQ(file.tracks[0][1].tick, 1u << 21);
}

TEST(BuildSmf, EveryTruncationIsAnError) {
  std::vector<uint8_t> bytes = twoTrackFile();
  // Stops one short of the full size, which is the valid file. A cut exactly between the two
  // tracks must fail as well, because the header still promises two.
  for (size_t size = 0; size < bytes.size(); ++size) {
    SmfFile file;
    std::string error;
    EXPECT_FALSE(tool::readSmf(bytes.data(), size, file, error)) << "cut at " << size;
    EXPECT_FALSE(error.empty());
  }
}

// Each case breaks one rule, and message is a fragment the error must contain, so the wording
// around it can change freely. In "running status after meta" the tempo event at tick 4 cancels
// the running status, which leaves the data byte 60 at tick 8 without one.
TEST(BuildSmf, MalformedFilesNameThePlaceAndTheFault) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* message;
  };
  const Case cases[] = {
      {"not MIDI", {'R', 'I', 'F', 'F', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96}, "not a Standard MIDI File"},
      {"format 2", smf(2, 96, {track({})}), "format 2"},
      {"format 0, two tracks", smf(0, 96, {track({}), track({})}), "exactly one"},
      {"data byte first", smf(1, 96, {track({{0, {60, 100}}})}), "track 0, tick 0"},
      {"running status after meta", smf(1, 96, {track({{0, {0x90, 60, 1}}, {4, tempo(500000)}, {4, {60, 0}}})}),
       "tick 8"},
      {"status inside message", smf(1, 96, {track({{0, {0x90, 60, 0x90}}})}), "where a data byte belongs"},
      {"tempo of two bytes", smf(1, 96, {track({{0, {0xFF, 0x51, 0x02, 1, 2}}})}), "not 3"},
      {"five-byte delta", smf(1, 96, {rawTrack({0x81, 0x81, 0x81, 0x81, 0x01, 0x90, 60, 1})}), "longer than 4 bytes"},
      {"chunk past the end", smf(1, 96, {rawTrack({0x00, 0x90, 60, 1})}), "truncated"},
      {"division 0", smf(1, 0, {track({})}), "division"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes = c.bytes;
    // The header takes 14 bytes and "MTrk" 4, so the big-endian chunk length sits at offsets 18 to
    // 21 and this is its low byte: 4 becomes 5 while the body stays 4 bytes long.
    if (std::string(c.what) == "chunk past the end") bytes[21] += 1;  // the chunk claims one byte more
    SmfFile file;
    std::string error;
    EXPECT_FALSE(tool::readSmf(bytes.data(), bytes.size(), file, error));
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST(BuildSmf, WrittenFilesReadBack) {
  SmfFile file;
  file.format = 0;
  file.division = 120;
  file.tracks.resize(1);
  // Takes an absolute tick, as the reader delivers it; turning ticks into deltas is left to
  // writeSmf. The kind stays at the default of SmfEvent.
  auto channel = [](uint64_t tick, uint8_t status, uint8_t a, uint8_t b) {
    SmfEvent e;
    e.tick = tick;
    e.status = status;
    e.data1 = a;
    e.data2 = b;
    return e;
  };
  SmfEvent t;
  t.kind = Kind::Tempo;
  t.tempo = 123456;
  // The last step of 299700 ticks needs a three-byte delta. The two note-ons share a status, and
  // since events are compared rather than bytes, the writer may repeat that status or leave it
  // out.
  file.tracks[0] = {t, channel(0, 0x90, 60, 100), channel(0, 0x90, 62, 100), channel(300, 0xC1, 3, 0),
                    channel(300000, 0x90, 60, 0)};
  std::vector<uint8_t> bytes = tool::writeSmf(file);
  SmfFile back;
  std::string error;
  ASSERT_TRUE(tool::readSmf(bytes.data(), bytes.size(), back, error)) << error;
  ASSERT_EQ(back.tracks.size(), 1u);
  ASSERT_EQ(back.tracks[0].size(), file.tracks[0].size());
  for (size_t i = 0; i < back.tracks[0].size(); ++i) {
    EXPECT_EQ(back.tracks[0][i].tick, file.tracks[0][i].tick);
    EXPECT_EQ(back.tracks[0][i].status, file.tracks[0][i].status);
    EXPECT_EQ(back.tracks[0][i].data1, file.tracks[0][i].data1);
  }
  EXPECT_EQ(back.tracks[0][0].tempo, 123456u);
}

}  // namespace
}  // namespace orvo::buildtest
