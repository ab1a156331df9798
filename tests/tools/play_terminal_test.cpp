// The bytes a terminal sends for the player's keys.
#include "orvo/play_terminal.h"

#include <gtest/gtest.h>

#include <string>

namespace orvo::tool {
namespace {

// Runs decodeKey over a table of byte strings, one key press or unfinished sequence per row, and
// checks the key, the channel and how many bytes it consumed.
TEST(PlayTerminalKeys, DecodesKeysArrowsAndShiftedDigits) {
  struct Case {
    std::string bytes;
    Key key;
    // Compared only in Key::Channel rows; -1 fills the others. A shifted digit adds ten: "!" is 1
    // + 10 = 11, and "^" would be 16, past the last channel, so it decodes to None.
    int channel;
    // 0 leaves an incomplete sequence in the buffer; "\033x" uses 1, so the x remains to be
    // decoded.
    int used;
  } cases[] = {
      {" ", Key::Pause, -1, 1},         {"q", Key::Quit, -1, 1},          {"\033[D", Key::Back, -1, 3},
      {"\033[C", Key::Forward, -1, 3},  {"\033[B", Key::BackFar, -1, 3},  {"\033[A", Key::ForwardFar, -1, 3},
      {"\033OA", Key::ForwardFar, -1, 3}, {"l", Key::Loop, -1, 1},        {"s", Key::SoloMode, -1, 1},
      {"m", Key::MuteMode, -1, 1},      {"0", Key::Channel, 0, 1},        {"9", Key::Channel, 9, 1},
      {")", Key::Channel, 10, 1},       {"!", Key::Channel, 11, 1},       {"%", Key::Channel, 15, 1},
      {"^", Key::None, -1, 1},          {"x", Key::None, -1, 1},
      // Unfinished sequences wait for more; others are skipped whole.
      {"\033", Key::None, -1, 0},       {"\033[", Key::None, -1, 0},      {"\033[1;5", Key::None, -1, 0},
      {"\033[1;5C", Key::None, -1, 6},  {"\033x", Key::None, -1, 1},
  };
  for (const Case& c : cases) {
    // No row expects -1, so a decodeKey that leaves `used` unset fails even where 0 is wanted.
    int used = -1;
    const KeyPress press = decodeKey(c.bytes.data(), static_cast<int>(c.bytes.size()), used);
    EXPECT_EQ(press.key, c.key) << c.bytes.substr(1);
    if (c.key == Key::Channel) {
      EXPECT_EQ(press.channel, c.channel) << c.bytes;
    }
    EXPECT_EQ(used, c.used) << c.bytes.substr(1);
  }
}

}  // namespace
}  // namespace orvo::tool
