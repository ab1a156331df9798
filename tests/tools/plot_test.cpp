// `orvo plot` and `orvo render --plot` checked as pictures: the page's size
// follows its lanes, a clamped passage is marked red where it is, a silent
// side is drawn flat where it is silent, and each channel's notes land at
// their time in that channel's strip.
#include <cairo.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "orvo/plot_page.h"
#include "tools/build_support.h"

namespace orvo::test {
namespace {

namespace fs = std::filesystem;
using buildtest::scratch;

constexpr int kRate = 44100;

int orvo(const fs::path& dir, const std::string& args, std::string* err = nullptr) {
  const fs::path binary = fs::path(ORVO_BINARY_DIR) / "tools" / "orvo" / "orvo";
  const std::string command = "cd '" + dir.string() + "' && " + binary.string() + " " + args + " 2>stderr.txt";
  const int status = std::system(command.c_str());
  std::ifstream in(dir / "stderr.txt");
  std::stringstream text;
  text << in.rdbuf();
  if (err) *err = text.str();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A loaded PNG with pixel access.
struct Picture {
  cairo_surface_t* surface = nullptr;
  int width = 0, height = 0;
  explicit Picture(const fs::path& path) {
    surface = cairo_image_surface_create_from_png(path.c_str());
    if (cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS) {
      width = cairo_image_surface_get_width(surface);
      height = cairo_image_surface_get_height(surface);
    }
  }
  ~Picture() { cairo_surface_destroy(surface); }
  uint32_t at(int x, int y) const {
    const unsigned char* data = cairo_image_surface_get_data(surface);
    return reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(surface))[x] & 0xFFFFFF;
  }
  bool red(int x, int y) const {
    const uint32_t p = at(x, y);
    return (p >> 16 & 0xFF) > 180 && (p >> 8 & 0xFF) < 80 && (p & 0xFF) < 80;
  }
  // Rows of `r` in column x that differ from the lane's background.
  int ink(const tool::PlotRect& r, int x) const {
    const uint32_t background = at(r.x + r.width - 1, r.y + 1);
    int rows = 0;
    for (int y = r.y; y < r.y + r.height; ++y) rows += at(x, y) != background;
    return rows;
  }
};

// The page columns [first, last] over which `test` holds, or {-1, -1}.
template <typename Test>
std::pair<int, int> columnsWhere(const tool::PlotRect& r, Test test) {
  std::pair<int, int> span{-1, -1};
  for (int x = r.x; x < r.x + r.width; ++x)
    if (test(x)) {
      if (span.first < 0) span.first = x;
      span.second = x;
    }
  return span;
}

void writeWav(const fs::path& path, const std::vector<short>& stereo) {
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  sf_writef_short(f, stereo.data(), static_cast<sf_count_t>(stereo.size() / 2));
  sf_close(f);
}

TEST(Plot, AWavShowsItsClampedPassageAndItsSilentSideWhereTheyAre) {
  const fs::path dir = scratch();
  // 4 s: left a sine at half scale, clamped at +-32600 from 1.0 to 1.5 s;
  // right the same sine for 2 s, then silence.
  const int frames = 4 * kRate;
  std::vector<short> pcm(2 * frames);
  for (int i = 0; i < frames; ++i) {
    const double t = double(i) / kRate;
    const double s = std::sin(2 * M_PI * 220 * t);
    pcm[2 * i] = short(t >= 1.0 && t < 1.5 ? (s >= 0 ? 32600 : -32600) : std::lround(16000 * s));
    pcm[2 * i + 1] = short(t < 2.0 ? std::lround(16000 * s) : 0);
  }
  writeWav(dir / "tone.wav", pcm);
  std::string err;
  ASSERT_EQ(orvo(dir, "plot tone.wav -o tone.png", &err), 0) << err;

  tool::TuneSummary shape;  // the layout depends only on whether there are notes
  const tool::PlotLayout layout = tool::layoutPage(shape);
  const Picture picture(dir / "tone.png");
  ASSERT_EQ(picture.width, layout.width);
  ASSERT_EQ(picture.height, layout.height);
  EXPECT_EQ(layout.width, 1600);

  auto x = [&](double seconds) { return layout.timeAxis.x + seconds / 4.0 * layout.timeAxis.width; };
  const tool::PlotRect& left = layout.envelope[0];
  const tool::PlotRect& right = layout.envelope[1];
  const auto clamped = columnsWhere(left, [&](int c) { return picture.red(c, left.y + 1); });
  EXPECT_NEAR(clamped.first, x(1.0), 2.0);
  EXPECT_NEAR(clamped.second, x(1.5), 2.0);
  const auto clampedBottom = columnsWhere(left, [&](int c) { return picture.red(c, left.y + left.height - 2); });
  EXPECT_EQ(clampedBottom, clamped);
  EXPECT_EQ(columnsWhere(right, [&](int c) { return picture.red(c, right.y + 1); }).first, -1);

  // The right side has a full envelope up to 2 s and a flat line after.
  const auto sounding = columnsWhere(right, [&](int c) { return picture.ink(right, c) > 20; });
  EXPECT_NEAR(sounding.first, x(0.0), 2.0);
  EXPECT_NEAR(sounding.second, x(2.0), 2.0);
  for (int c = int(x(2.05)); c < int(x(3.95)); ++c) ASSERT_LE(picture.ink(right, c), 2) << "column " << c;
  for (int c = int(x(0.05)); c < int(x(3.95)); ++c) ASSERT_GT(picture.ink(left, c), 20) << "column " << c;

  // The same page as SVG.
  ASSERT_EQ(orvo(dir, "plot tone.wav --svg -o tone.svg", &err), 0) << err;
  std::ifstream svg(dir / "tone.svg");
  std::stringstream text;
  text << svg.rdbuf();
  EXPECT_NE(text.str().find("<svg"), std::string::npos);
  EXPECT_NE(text.str().find("width=\"1600\""), std::string::npos);
  EXPECT_NE(text.str().find("height=\"" + std::to_string(layout.height)), std::string::npos);
}

TEST(Plot, AModuleShowsEachChannelsNotesAtTheirTime) {
  const fs::path dir = scratch();
  // 0.5 s per beat: channel 0 plays in beat 0, channel 2 in beat 2; channel 1
  // has no notes and gets no strip.
  using buildtest::Ev;
  buildtest::writeBytes(dir / "song.mid",
                        buildtest::smf(1, 96,
                                       {buildtest::track({{0, buildtest::tempo(500000)}}),
                                        buildtest::track({{0, {0x90, 60, 100}}, {96, {0x80, 60, 0}}}),
                                        buildtest::track({{192, {0x92, 67, 100}}, {96, {0x82, 67, 0}}})}));
  buildtest::writeText(dir / "bank.toml",
                       "midi = \"song.mid\"\n[[patch]]\nname = \"a\"\nosc1Volume = 100\nenv1Release = 0\n");
  std::string err;
  ASSERT_EQ(orvo(dir, "build bank.toml -o song.orvo", &err), 0) << err;
  ASSERT_EQ(orvo(dir, "render song.orvo --seconds 2 -o song.wav --plot song.png", &err), 0) << err;

  tool::TuneSummary shape;
  shape.hasEvents = true;
  shape.notes = {{0, 60, 100, 0, 1}, {2, 67, 100, 0, 1}};
  const tool::PlotLayout layout = tool::layoutPage(shape);
  ASSERT_EQ(layout.rollChannels, (std::vector<int>{0, 2}));
  const Picture picture(dir / "song.png");
  ASSERT_EQ(picture.width, layout.width);
  ASSERT_EQ(picture.height, layout.height);

  auto x = [&](double seconds) { return layout.timeAxis.x + seconds / 2.0 * layout.timeAxis.width; };
  const auto first = columnsWhere(layout.roll[0], [&](int c) { return picture.ink(layout.roll[0], c) > 3; });
  const auto second = columnsWhere(layout.roll[1], [&](int c) { return picture.ink(layout.roll[1], c) > 3; });
  EXPECT_NEAR(first.first, x(0.0), 2.0);
  EXPECT_NEAR(first.second, x(0.5), 2.0);
  EXPECT_NEAR(second.first, x(1.0), 2.0);
  EXPECT_NEAR(second.second, x(1.5), 2.0);
  // The envelope is silent before the second note until the first one's
  // tail has gone.
  const tool::PlotRect& left = layout.envelope[0];
  EXPECT_GT(picture.ink(left, int(x(0.25))), 4);
  EXPECT_GT(picture.ink(left, int(x(1.25))), 4);
}

TEST(Plot, RefusesWhatItCannotDraw) {
  const fs::path dir = scratch();
  std::string err;
  EXPECT_EQ(orvo(dir, "plot missing.wav -o x.png", &err), 1);
  EXPECT_NE(err.find("missing.wav: cannot open the module: No such file or directory"), std::string::npos) << err;
  EXPECT_EQ(orvo(dir, "plot --builtin --seconds 1 -o .", &err), 1);
  EXPECT_NE(err.find(".: is a directory"), std::string::npos) << err;
  EXPECT_EQ(orvo(dir, "render --builtin --seconds 1 -o a.wav --plot a.wav", &err), 2);
  EXPECT_EQ(orvo(dir, "plot --builtin --seconds 0.5 -o /dev/full", &err), 1);
  EXPECT_NE(err.find("/dev/full: writing failed"), std::string::npos) << err;
}

}  // namespace
}  // namespace orvo::test
