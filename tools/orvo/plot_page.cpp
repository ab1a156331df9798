// The page of `orvo plot`, drawn with cairo.
#include "orvo/plot_page.h"

#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace orvo::tool {

namespace {

// All in pixels. The lanes are 1600 - 90 - 24 = 1486 wide, and the left margin takes their
// right-aligned labels.
constexpr int kPageWidth = 1600;
constexpr int kLeft = 90, kRight = 24;
constexpr int kTitleHeight = 34, kBarsHeight = 20, kEnvelopeHeight = 110, kLoudnessHeight = 130;
constexpr int kSpectrogramHeight = 180, kRollHeight = 40, kAxisHeight = 34, kGap = 10;
constexpr double kLoudnessFloor = -60.0;  // LUFS at the lane's bottom
// Levels beyond either end take the end colours, since `heat` clamps.
constexpr double kSpectrumFloor = -110.0, kSpectrumTop = -10.0;  // dB of the colour map

struct Rgb {
  double r, g, b;
};

constexpr Rgb kLaneBackground{0.96, 0.96, 0.97};
constexpr Rgb kPeakColour{0.62, 0.74, 0.93};
constexpr Rgb kRmsColour{0.13, 0.29, 0.66};
constexpr Rgb kClampColour{0.88, 0.08, 0.08};
// Indexed by channel number, 0 to 15.
constexpr Rgb kChannelColours[16] = {
    {0.12, 0.47, 0.71}, {1.00, 0.50, 0.05}, {0.17, 0.63, 0.17}, {0.84, 0.15, 0.16},
    {0.58, 0.40, 0.74}, {0.55, 0.34, 0.29}, {0.89, 0.47, 0.76}, {0.50, 0.50, 0.50},
    {0.74, 0.74, 0.13}, {0.09, 0.75, 0.81}, {0.22, 0.33, 0.55}, {0.60, 0.20, 0.40},
    {0.35, 0.55, 0.10}, {0.95, 0.70, 0.20}, {0.10, 0.30, 0.30}, {0.70, 0.10, 0.70}};

void setColour(cairo_t* cr, Rgb c, double alpha = 1.0) { cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha); }

void fillRect(cairo_t* cr, double x, double y, double w, double h) {
  cairo_rectangle(cr, x, y, w, h);
  cairo_fill(cr);
}

// Draws in the current source colour with `y` as the baseline. The size is set before measuring
// because the extents depend on it.
void text(cairo_t* cr, double x, double y, const std::string& s, double size, bool right = false,
          bool centre = false) {
  cairo_set_font_size(cr, size);
  cairo_text_extents_t e;
  cairo_text_extents(cr, s.c_str(), &e);
  if (right) x -= e.x_advance;
  if (centre) x -= e.x_advance / 2;
  cairo_move_to(cr, x, y);
  cairo_show_text(cr, s.c_str());
}

std::string format(const char* pattern, double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, pattern, value);
  return buf;
}

// Colour map for the spectrogram: dark blue through magenta and orange to
// pale yellow.
Rgb heat(double t) {
  static constexpr Rgb stops[] = {{0.02, 0.02, 0.08}, {0.12, 0.06, 0.42}, {0.62, 0.12, 0.50},
                                  {0.98, 0.48, 0.10}, {1.00, 0.96, 0.62}};
  // Five stops make four segments. A `t` of 0.6 becomes 2.4: segment 2, 0.4 of the way from
  // magenta to orange. At 1.0 the index is held at 3 so that i + 1 stays in the table, and f = 1
  // gives the last stop.
  t = std::clamp(t, 0.0, 1.0) * 4.0;
  const int i = std::min(3, static_cast<int>(t));
  const double f = t - i;
  return {stops[i].r + f * (stops[i + 1].r - stops[i].r), stops[i].g + f * (stops[i + 1].g - stops[i].g),
          stops[i].b + f * (stops[i + 1].b - stops[i].b)};
}

// The bins [first, last) that a column of the plot covers.
void columnBins(const TuneSummary& s, int column, int columns, size_t& first, size_t& last) {
  const size_t count = s.bins[0].size();
  // Neighbouring columns compute their common edge alike, so no bin is skipped. With 3000 bins
  // over 1486 columns, column 0 covers [0, 2) and column 1 covers [2, 4). The count comes from
  // side 0 and is used for both sides, so their bins must match in number.
  first = static_cast<size_t>(double(column) * count / columns);
  last = static_cast<size_t>(double(column + 1) * count / columns);
  // With fewer bins than columns both edges can fall on one bin, which is then repeated: 100 bins
  // put column 10 at [0, 1). Without bins the range stays empty and the caller skips the column.
  if (last <= first) last = std::min(count, first + 1);
}

void drawEnvelope(cairo_t* cr, const PlotRect& r, const TuneSummary& s, int side) {
  // Six pixels stay free above and below, so full scale reaches 110 / 2 - 6 = 49 pixels from the
  // middle and a sample of 0.5 reaches 24.5.
  const double mid = r.y + r.height / 2.0, half = r.height / 2.0 - 6.0;
  auto y = [&](double v) { return mid - std::clamp(v, -1.0, 1.0) * half; };
  for (int c = 0; c < r.width; ++c) {
    size_t first, last;
    columnBins(s, c, r.width, first, last);
    if (first >= last) continue;
    // Starts from the first bin rather than zero, so a stretch lying wholly on one side of zero is
    // drawn there.
    float low = s.bins[side][first].low, high = s.bins[side][first].high;
    double squares = 0.0;
    uint32_t clamped = 0;
    for (size_t b = first; b < last; ++b) {
      low = std::min(low, s.bins[side][b].low);
      high = std::max(high, s.bins[side][b].high);
      squares += s.bins[side][b].sumSquares;
      clamped += s.bins[side][b].clamped;
    }
    // The bins hold sums of squares, so they are added first and the root is taken once over the
    // frames of the whole column.
    const double rms = std::sqrt(squares / (double(last - first) * kBinFrames));
    const double x = r.x + c;
    setColour(cr, kPeakColour);
    // At least one pixel high, so silence still shows as a line.
    const double top = y(high), bottom = std::max(y(low), top + 1.0);
    fillRect(cr, x, top, 1.0, bottom - top);
    setColour(cr, kRmsColour);
    // The RMS bar is held within the peak range, so the dark bar never sticks out of the light
    // one; the outer max keeps its height from going negative.
    const double rmsTop = y(std::min<double>(rms, high)), rmsBottom = std::max(y(std::max<double>(-rms, low)), rmsTop);
    if (rmsBottom > rmsTop) fillRect(cr, x, rmsTop, 1.0, rmsBottom - rmsTop);
    // One clamped sample is enough to mark the column at both edges of the lane, however many bins
    // it covers.
    if (clamped > 0) {
      setColour(cr, kClampColour);
      fillRect(cr, x, r.y, 1.0, 5.0);
      fillRect(cr, x, r.y + r.height - 5.0, 1.0, 5.0);
    }
  }
  cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
  const char* name = side == 0 ? "left" : "right";
  text(cr, r.x - 8, mid - 4, name, 12, true);
  // A peak of zero has no logarithm. A peak of 0.5 reads -6.0 dBFS.
  std::string level = s.peak[side] > 0.0f ? format("%.1f dBFS", 20.0 * std::log10(double(s.peak[side]))) : "silent";
  text(cr, r.x - 8, mid + 10, level, 10, true);
  if (s.clamped[side] > 0) {
    setColour(cr, kClampColour);
    text(cr, r.x - 8, mid + 24, std::to_string(s.clamped[side]) + " clamped", 10, true);
  }
}

void drawLoudness(cairo_t* cr, const PlotRect& r, const TuneSummary& s) {
  auto y = [&](double lufs) {
    // Zero LUFS is the top and the floor the bottom: -15 / -60 = 0.25, a quarter of the way down.
    // Anything louder than zero stays on the top edge.
    return r.y + r.height * std::clamp(lufs / kLoudnessFloor, 0.0, 1.0);
  };
  cairo_set_line_width(cr, 1.0);
  // Lines at -10 to -50; the floor needs none, being the lane's own edge.
  for (int l = -10; l > kLoudnessFloor; l -= 10) {
    cairo_set_source_rgb(cr, 0.85, 0.85, 0.87);
    cairo_move_to(cr, r.x, y(l) + 0.5);
    cairo_line_to(cr, r.x + r.width, y(l) + 0.5);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.4, 0.4, 0.4);
    text(cr, r.x - 6, y(l) + 4, std::to_string(l), 10, true);
  }
  auto curve = [&](const std::vector<float>& values, Rgb colour, double width) {
    setColour(cr, colour);
    cairo_set_line_width(cr, width);
    bool drawing = false;
    for (size_t i = 0; i < values.size(); ++i) {
      // Value i stands at the end of its hop, so the first point is one hop in from the left.
      const double frame = double(i + 1) * kLoudnessHopFrames;
      const double x = r.x + frame / double(std::max<uint64_t>(1, s.frames)) * r.width;
      // Silence can measure as minus infinity. Such a value ends the current line, leaving a gap
      // instead of a stroke along the bottom.
      if (!std::isfinite(values[i]) || values[i] < kLoudnessFloor) {
        if (drawing) cairo_stroke(cr);
        drawing = false;
        continue;
      }
      if (drawing)
        cairo_line_to(cr, x, y(values[i]));
      else
        cairo_move_to(cr, x, y(values[i]));
      drawing = true;
    }
    if (drawing) cairo_stroke(cr);
  };
  // The short-term curve comes second so that it lies on top.
  curve(s.momentary, {0.98, 0.66, 0.40}, 1.0);
  curve(s.shortTerm, {0.80, 0.33, 0.00}, 2.0);
  cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
  text(cr, r.x - 8, r.y + 14, "LUFS", 12, true);
  std::string label = "momentary (light), short-term (dark)";
  if (std::isfinite(s.integrated)) {
    const double dashes[] = {6.0, 4.0};
    cairo_set_dash(cr, dashes, 2, 0.0);
    cairo_set_line_width(cr, 1.0);
    cairo_move_to(cr, r.x, y(s.integrated) + 0.5);
    cairo_line_to(cr, r.x + r.width, y(s.integrated) + 0.5);
    cairo_stroke(cr);
    // The dash pattern belongs to the context and would otherwise carry over to the axis ticks
    // drawn later.
    cairo_set_dash(cr, nullptr, 0, 0.0);
    label += format(", integrated %.1f LUFS (dashed)", s.integrated);
  }
  text(cr, r.x + 6, r.y + r.height - 6, label, 11);
}

void drawSpectrogram(cairo_t* cr, const PlotRect& r, const TuneSummary& s) {
  // The spectrum is one flat array, kSpectrumBands values for each hop in turn.
  const int hops = static_cast<int>(s.spectrum.size() / kSpectrumBands);
  if (hops > 0) {
    // One pixel per hop and band; cairo scales the small picture to the lane, so its cost does not
    // depend on the lane's size.
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, hops, kSpectrumBands);
    unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    // Cairo wants a flush before its pixels are changed directly and mark_dirty afterwards, or it
    // may draw from stale contents.
    cairo_surface_flush(image);
    for (int h = 0; h < hops; ++h)
      for (int b = 0; b < kSpectrumBands; ++b) {
        const double db = s.spectrum[size_t(h) * kSpectrumBands + b];
        const Rgb c = heat((db - kSpectrumFloor) / (kSpectrumTop - kSpectrumFloor));
        // Image rows run downwards, so band 0 goes into the last row. The stride counts bytes, so
        // it is applied before the cast to 32-bit pixels.
        auto* px = reinterpret_cast<uint32_t*>(data + (kSpectrumBands - 1 - b) * stride) + h;
        *px = (uint32_t(c.r * 255) << 16) | (uint32_t(c.g * 255) << 8) | uint32_t(c.b * 255);
      }
    cairo_surface_mark_dirty(image);
    cairo_save(cr);
    cairo_rectangle(cr, r.x, r.y, r.width, r.height);
    cairo_clip(cr);
    // Hop h covers the frames up to (h + 1) * kSpectrumHop.
    const double covered = double(hops) * kSpectrumHop / double(std::max<uint64_t>(1, s.frames));
    cairo_translate(cr, r.x, r.y);
    // The picture spans only the part of the render its hops cover: at 0.99 it is about 1471 of
    // the 1486 pixels wide, keeping it in step with the time axis.
    cairo_scale(cr, r.width * covered / hops, double(r.height) / kSpectrumBands);
    cairo_set_source_surface(cr, image, 0, 0);
    // The filter is a property of the pattern made by the call above, so it has to be set after
    // it.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    // Undoes the clip, the shift and the scale together; the labels below use page coordinates.
    cairo_restore(cr);
    cairo_surface_destroy(image);
  }
  const std::vector<double> edges = bandEdges(s.rate);
  cairo_set_source_rgb(cr, 0.4, 0.4, 0.4);
  for (double hz : {100.0, 1000.0, 10000.0}) {
    if (hz < edges.front() || hz > edges.back()) continue;
    // Position by logarithm between the outermost edges. If those were 20 Hz and 20 kHz, 1 kHz
    // would sit ln 50 / ln 1000 = 0.57 of the way up.
    const double t = std::log(hz / edges.front()) / std::log(edges.back() / edges.front());
    const double y = r.y + r.height * (1.0 - t);
    text(cr, r.x - 6, y + 4, hz >= 1000 ? format("%.0f kHz", hz / 1000) : format("%.0f Hz", hz), 10, true);
  }
  cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
  text(cr, r.x - 8, r.y + 14, "spectrum", 12, true);
}

void drawRoll(cairo_t* cr, const PlotLayout& layout, const TuneSummary& s) {
  for (size_t k = 0; k < layout.roll.size(); ++k) {
    const PlotRect& r = layout.roll[k];
    const int channel = layout.rollChannels[k];
    // Reversed extremes, so the first note sets both. layoutPage makes a lane only for a channel
    // with a note, so the range below has at least one row.
    int lowest = 127, highest = 0;
    for (const RollNote& n : s.notes)
      if (n.channel == channel) {
        lowest = std::min(lowest, n.note);
        highest = std::max(highest, n.note);
      }
    // The lane is fitted to the channel's own range: notes 48 to 59 are 12 rows in 36 pixels, 3
    // pixels each.
    const double row = double(r.height - 4) / (highest - lowest + 1);
    const Rgb colour = kChannelColours[channel];
    for (const RollNote& n : s.notes) {
      if (n.channel != channel) continue;
      const double x0 = frameX(layout, s, double(n.start)), x1 = frameX(layout, s, double(n.end));
      // Louder notes are more opaque: velocity 127 gives 1.0, and the softest stay near 0.45 so
      // they can still be seen.
      setColour(cr, colour, 0.45 + 0.55 * n.velocity / 127.0);
      // The highest note is in the top row. Very short notes and thin rows are widened to one
      // pixel, or they would fade away.
      fillRect(cr, x0, r.y + 2 + (highest - n.note) * row, std::max(1.0, x1 - x0), std::max(1.0, row));
    }
    for (const RollProgram& p : s.programs) {
      if (p.channel != channel) continue;
      const double x = frameX(layout, s, double(p.frame));
      cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
      // A small triangle pointing down from the lane's top edge marks the program change.
      cairo_move_to(cr, x - 4, r.y);
      cairo_line_to(cr, x + 4, r.y);
      cairo_line_to(cr, x, r.y + 6);
      cairo_close_path(cr);
      cairo_fill(cr);
      std::string label = "p";
      label += std::to_string(p.program);
      text(cr, x + 5, r.y + 9, label, 9);
    }
    setColour(cr, colour);
    std::string label = "ch ";
    label += std::to_string(channel);
    text(cr, r.x - 8, r.y + r.height / 2.0 + 4, label, 12, true);
  }
}

// A step between labels that leaves at least `minimum` pixels between them.
double niceStep(double pixelsPerUnit, double minimum) {
  static constexpr double steps[] = {0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 1200, 3600};
  // Takes the smallest step that is wide enough. A render of 180 s has 8.26 pixels per second; for
  // 70 pixels, 5 s is too narrow and 10 s gives 82.6.
  for (double s : steps)
    if (s * pixelsPerUnit >= minimum) return s;
  return 7200;
}

void drawAxes(cairo_t* cr, const PlotLayout& layout, const TuneSummary& s) {
  const double seconds = double(s.frames) / s.rate;
  const PlotRect& a = layout.timeAxis;
  // An empty render gives zero here, which leaves out the time ticks.
  const double perSecond = seconds > 0 ? a.width / seconds : 0.0;
  cairo_set_line_width(cr, 1.0);
  if (perSecond > 0) {
    const double step = niceStep(perSecond, 70.0);
    for (int i = 0;; ++i) {
      // Multiplied rather than summed, so rounding errors do not pile up; the small allowance
      // below keeps a tick that falls exactly on the end.
      const double t = i * step;
      if (t > seconds + 1e-9) break;
      // A line one pixel wide is sharp only when centred on a pixel, hence the half.
      const double x = std::floor(a.x + t * perSecond) + 0.5;
      cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
      cairo_move_to(cr, x, a.y);
      cairo_line_to(cr, x, a.y + 6);
      cairo_stroke(cr);
      text(cr, x, a.y + 20, format(step < 1 ? "%.1f s" : "%.0f s", t), 11, false, true);
    }
  }
  if (layout.bars.height > 0 && !s.bars.empty()) {
    // Label every n-th bar so that the labels keep apart.
    const double barPixels = double(a.width) * (s.bars.size() > 1 ? 1.0 / double(s.bars.size()) : 1.0);
    // For example, 100 bars are 14.86 pixels apart, so 36 pixels need a step of 5 and the labels
    // are 1, 6, 11 and so on.
    const int every = static_cast<int>(niceStep(std::max(1e-9, barPixels), 36.0));
    const PlotRect& b = layout.bars;
    for (size_t i = 0; i < s.bars.size(); ++i) {
      // The recorder's mark for a bar line before the render's start. It is not drawn but still
      // counts, so later bars keep their number in the module.
      if (s.bars[i] == UINT64_MAX) continue;
      const int number = static_cast<int>(i) + 1;
      // A step below one turns into 0 as an int; testing `every > 1` first avoids a remainder by
      // zero and labels each bar.
      if (every > 1 && (number - 1) % every != 0) continue;
      const double x = std::floor(frameX(layout, s, double(s.bars[i]))) + 0.5;
      cairo_set_source_rgb(cr, 0.3, 0.3, 0.3);
      cairo_move_to(cr, x, b.y + b.height - 6);
      cairo_line_to(cr, x, b.y + b.height);
      cairo_stroke(cr);
      text(cr, x + 2, b.y + b.height - 7, std::to_string(number), 10);
    }
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    text(cr, b.x - 8, b.y + b.height - 6, "bar", 12, true);
  }
}

// Cairo hands over the encoded picture in pieces, so each is appended to the string behind
// `closure`.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

// Stacks the lanes from the top with `y` as the running edge; the bar row and piano roll are there
// only with events. Without them the height is 34 + 2 * 120 + 140 + 190 + 34 = 638. The lanes
// share one left edge and width, so a frame has the same x in each.
PlotLayout layoutPage(const TuneSummary& s) {
  PlotLayout l;
  l.width = kPageWidth;
  const int w = kPageWidth - kLeft - kRight;
  int y = kTitleHeight;
  if (s.hasEvents) {
    l.bars = {kLeft, y, w, kBarsHeight};
    y += kBarsHeight;
  }
  for (PlotRect& e : l.envelope) {
    e = {kLeft, y, w, kEnvelopeHeight};
    y += kEnvelopeHeight + kGap;
  }
  l.loudness = {kLeft, y, w, kLoudnessHeight};
  y += kLoudnessHeight + kGap;
  l.spectrogram = {kLeft, y, w, kSpectrogramHeight};
  y += kSpectrogramHeight + kGap;
  if (s.hasEvents) {
    bool used[16] = {};
    // Indexes a table of 16, so the notes must carry channels 0 to 15.
    for (const RollNote& n : s.notes) used[n.channel] = true;
    for (int c = 0; c < 16; ++c) {
      if (!used[c]) continue;
      l.rollChannels.push_back(c);
      l.roll.push_back({kLeft, y, w, kRollHeight});
      y += kRollHeight + 2;
    }
    // Each roll lane already left 2 pixels below it; this makes up the usual gap of 10.
    y += kGap - 2;
  }
  l.timeAxis = {kLeft, y, w, kAxisHeight};
  l.height = y + kAxisHeight;
  return l;
}

// The time axis serves for every lane. The middle frame lands at 90 + 743 = 833, and the lower
// bound of 1 avoids dividing by zero for an empty render.
double frameX(const PlotLayout& layout, const TuneSummary& s, double frame) {
  return layout.timeAxis.x + frame / double(std::max<uint64_t>(1, s.frames)) * layout.timeAxis.width;
}

bool drawPage(const TuneSummary& s, const std::string& title, bool svg, std::string& bytes, std::string& error) {
  const PlotLayout layout = layoutPage(s);
  bytes.clear();
  // The SVG surface sends its output into `bytes` as it goes, so the string must outlive the
  // surface; the other one only holds pixels until the PNG is encoded at the end.
  cairo_surface_t* surface =
      svg ? cairo_svg_surface_create_for_stream(appendBytes, &bytes, layout.width, layout.height)
          : cairo_image_surface_create(CAIRO_FORMAT_RGB24, layout.width, layout.height);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);

  // All backgrounds are filled before any lane is drawn, as later painting covers earlier.
  std::vector<PlotRect> lanes = {layout.envelope[0], layout.envelope[1], layout.loudness, layout.spectrogram};
  lanes.insert(lanes.end(), layout.roll.begin(), layout.roll.end());
  setColour(cr, kLaneBackground);
  for (const PlotRect& r : lanes) fillRect(cr, r.x, r.y, r.width, r.height);

  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  const double seconds = double(s.frames) / s.rate;
  std::string heading = title + format("   %.2f s", seconds) + format(", %.0f Hz", double(s.rate));
  if (std::isfinite(s.integrated)) heading += format(", integrated %.1f LUFS", s.integrated);
  if (s.clamped[0] + s.clamped[1] > 0)
    heading += ", " + std::to_string(s.clamped[0] + s.clamped[1]) + std::string(" samples at the clamp");
  text(cr, kLeft, 22, heading, 15);

  drawEnvelope(cr, layout.envelope[0], s, 0);
  drawEnvelope(cr, layout.envelope[1], s, 1);
  drawLoudness(cr, layout.loudness, s);
  drawSpectrogram(cr, layout.spectrogram, s);
  drawRoll(cr, layout, s);
  drawAxes(cr, layout, s);

  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_status_t status = CAIRO_STATUS_SUCCESS;
  if (svg) {
    // Finishing writes out the rest of the SVG, so the status is read only after it to include
    // errors from that step.
    cairo_surface_finish(surface);
    status = cairo_surface_status(surface);
  } else {
    status = cairo_surface_write_to_png_stream(surface, appendBytes, &bytes);
  }
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    error = std::string("drawing the picture failed: ") + cairo_status_to_string(status);
    return false;
  }
  return true;
}

}  // namespace orvo::tool

#include "orvo/output_file.h"

namespace orvo::tool {

bool writePlot(const TuneSummary& summary, const std::string& title, const std::string& path, bool svg,
               const std::vector<std::string>& inputs, std::string& error) {
  // The ending is compared with case: "a.svg" selects SVG by itself, while "a.SVG" gives a PNG
  // unless `svg` is set.
  const bool asSvg = svg || (path.size() >= 4 && path.compare(path.size() - 4, 4, ".svg") == 0);
  std::string bytes;
  const bool drawn = drawPage(summary, title, asSvg, bytes, error);
  // The picture is the tool's last use of the fonts: let cairo and
  // fontconfig free their caches, so that the process ends holding nothing.
  cairo_debug_reset_static_data();
  FcFini();
  if (!drawn) {
    // drawPage does not know the path, so it is added here; writeOutputFile puts it into its own
    // messages.
    error = path + ": " + error;
    return false;
  }
  // The picture is complete in memory by now, so a drawing that failed has not touched the output
  // file.
  return writeOutputFile(path, bytes.data(), bytes.size(), inputs, error);
}

}  // namespace orvo::tool
