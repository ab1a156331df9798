// The editor: the selected channel's patch in panels (oscillators, filters,
// distortion, envelopes, LFOs, routes, channel strip) and the globals, one
// knob per parameter with its value text, the envelope curves and the filter
// responses drawn by the synthesizer's own units. Drawn with Cairo.
#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "DistrhoPlugin.hpp"
#include "DistrhoUI.hpp"
#include "instrument_holder.h"
#include "format/params.h"
#include "plugin/curves.h"
#include "plugin/host_params.h"
#include "plugin/instrument.h"

START_NAMESPACE_DISTRHO

namespace {

using orvo::plugin::hostParam;
using orvo::plugin::kHostParamCount;

constexpr int kWidth = 1270;
constexpr int kHeight = 700;
constexpr int kCellW = 45;
constexpr int kCellH = 58;
constexpr int kTitleH = 18;
constexpr int kPad = 8;
constexpr double kDragPixels = 160.0;

enum class Curve { None, Filters, Envelopes };

// x and y are the top left corner. Width follows from columns and height from the number of params
// and curveH, so another row makes the panel grow downwards; nothing checks whether it then
// overlaps its neighbour.
struct Panel {
  const char* title;
  int x, y, columns;
  std::vector<int> params;  // host parameter indices, row by row; -1 leaves a cell empty
  Curve curve;
  int curveH;
};

// One knob: its host parameter and its centre in window pixels. drawKnob and onMouse both use
// these coordinates, so what is drawn and what can be clicked stay in step.
struct Cell {
  int param;
  double x, y;
};

uint32_t patchParam(int byte) { return orvo::plugin::kFirstPatchParam + byte; }
uint32_t channelParam(int c) { return patchParam(orvo::param::patchByte(static_cast<orvo::param::Channel>(c))); }

std::vector<int> range(uint32_t first, int count) {
  std::vector<int> v;
  for (int i = 0; i < count; ++i) v.push_back(static_cast<int>(first) + i);
  return v;
}

std::vector<Panel> makePanels() {
  using namespace orvo::param;
  std::vector<Panel> p;
  // Four parameters and two blanks fill the first row of six, so that each oscillator's six
  // parameters start a row of their own.
  std::vector<int> osc = {static_cast<int>(patchParam(pan)), static_cast<int>(patchParam(transpose)),
                          static_cast<int>(patchParam(voiceKeySync)),
                          static_cast<int>(orvo::plugin::kPolyphonyParam), -1, -1};
  for (int o = 0; o < 3; ++o) {
    // Relies on an oscillator's six parameters being consecutive, with kOscStride from one
    // oscillator to the next.
    auto r = range(patchParam(osc1Mode + o * kOscStride), 6);
    osc.insert(osc.end(), r.begin(), r.end());
  }
  p.push_back({"oscillators", kPad, 40, 6, osc, Curve::None, 0});
  // The three parameters of each filter share the first row; routing and balance begin the second,
  // below filter 1.
  std::vector<int> filt = range(patchParam(filter1Mode), 3);
  auto f2 = range(patchParam(filter2Mode), 3);
  filt.insert(filt.end(), f2.begin(), f2.end());
  filt.push_back(static_cast<int>(patchParam(filterRouting)));
  filt.push_back(static_cast<int>(patchParam(filterBalance)));
  p.push_back({"filters", 344, 40, 6, filt, Curve::Filters, 120});
  p.push_back({"distortion", kPad, 300, 4, range(patchParam(distMode), 4), Curve::None, 0});
  std::vector<int> env = range(patchParam(env1Attack), 6);
  auto e2 = range(patchParam(env2Attack), 6);
  env.insert(env.end(), e2.begin(), e2.end());
  p.push_back({"envelopes", 344, 330, 6, env, Curve::Envelopes, 110});
  std::vector<int> lfo = range(patchParam(lfo1Mode), 7);
  auto l2 = range(patchParam(lfo2Mode), 7);
  lfo.insert(lfo.end(), l2.begin(), l2.end());
  p.push_back({"LFOs", kPad, 396, 7, lfo, Curve::None, 0});
  // The count and five blanks take the first row. Each route then has three consecutive
  // parameters, so a row holds two routes.
  std::vector<int> routes = {static_cast<int>(orvo::plugin::kRouteCountParam), -1, -1, -1, -1, -1};
  auto r = range(orvo::plugin::kFirstRouteParam, 3 * orvo::plugin::kRouteSlots);
  routes.insert(routes.end(), r.begin(), r.end());
  p.push_back({"routes", 640, 40, 6, routes, Curve::None, 0});
  // Seven columns make a panel 7 * 45 + 2 * 8 = 331 pixels wide, so this one ends at 937 + 331 =
  // 1268 in a window of 1270. The range also needs the channel parameters to be consecutive bytes
  // of the patch.
  p.push_back({"channel strip", 937, 40, 7, range(channelParam(0), orvo::kChannelParamCount), Curve::None, 0});
  p.push_back({"globals", 937, 360, 7, range(orvo::plugin::kFirstGlobalParam, orvo::kGlobalParamCount), Curve::None, 0});
  return p;
}

// "osc1Transpose" -> "transpose", "masterCompRatio" -> "ratio": the panel
// and the row already say whose it is.
std::string shortLabel(const std::string& name) {
  // The first match wins and only one prefix is removed, so a longer prefix must stand before a
  // shorter one that begins it: with "master" ahead of "masterComp", "masterCompRatio" would come
  // out as "compRatio".
  static const char* const prefixes[] = {"masterComp", "chanDist", "filter1", "filter2", "chorus", "reverb",
                                         "master",     "delay",    "osc1",    "osc2",    "osc3",   "env1",
                                         "env2",       "lfo1",     "lfo2",    "comp",    "dist",   "chan",
                                         "filter"};
  std::string s = name;
  for (const char* p : prefixes) {
    const std::string pre = p;
    // The name must be longer than the prefix, or the label would end up empty.
    if (s.size() > pre.size() && s.compare(0, pre.size(), pre) == 0) {
      s = s.substr(pre.size());
      break;
    }
  }
  // Turns "route12Source" into "12 from". The digit test leaves other names that begin with
  // "route" as they are.
  if (s.compare(0, 5, "route") == 0 && s.size() > 6 && std::isdigit(static_cast<unsigned char>(s[5]))) {
    const size_t digits = s.find_first_not_of("0123456789", 5);
    const std::string part = s.substr(digits);
    s = s.substr(5, digits - 5) + (part == "Source" ? " from" : part == "Amount" ? " amount" : " to");
  }
  if (!s.empty()) s[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[0])));
  return s;
}

}  // namespace

// The editor window. Panels and knob positions are laid out once in the constructor; drawing then
// reads only values_, the editor's own copy of the parameters. That copy changes in three ways:
// the host reports a change, uiIdle finds a difference in the instrument, or the user edits
// through setValue, which alone passes the value on to the host.
class OrvoUI : public UI {
 public:
  OrvoUI() : UI(kWidth, kHeight), panels_(makePanels()) {
    // Defaults serve as a starting point, and remain until the host reports values if the
    // instrument can't be reached.
    for (uint32_t i = 0; i < kHostParamCount; ++i) values_[i] = static_cast<float>(hostParam(i).defaultValue);
    for (const Panel& p : panels_) {
      for (size_t k = 0; k < p.params.size(); ++k) {
        // Cells fill row by row. In the oscillator panel k = 7 is row 1, column 1, which puts the
        // knob's centre at x = 8 + 8 + 45 + 22.5 = 83.5 and y = 40 + 18 + 58 + 22 = 138.
        const int row = static_cast<int>(k) / p.columns, col = static_cast<int>(k) % p.columns;
        if (p.params[k] >= 0)
          cells_.push_back({p.params[k], p.x + kPad + col * kCellW + kCellW / 2.0,
                            p.y + kTitleH + p.curveH + row * kCellH + 22.0});
      }
    }
    // Logarithmic spacing, so that each octave gets the same width: k = 0 gives 30 Hz and k = 47
    // gives 30 * 600 = 18000 Hz. The axis labels in drawFilters repeat these ends.
    for (int k = 0; k < kProbes; ++k) probes_[k] = static_cast<float>(30.0 * std::pow(600.0, k / (kProbes - 1.0)));
    // The framework returns an untyped pointer to its Plugin, so it has to become a Plugin* before
    // the dynamic_cast can find the other base. If that fails, instrument_ stays null and the
    // editor lives on parameterChanged alone.
    if (auto* holder = dynamic_cast<InstrumentHolder*>(static_cast<Plugin*>(getPluginInstancePointer())))
      instrument_ = &holder->instrument();
    readInstrument();
  }

 protected:
  void parameterChanged(uint32_t index, float value) override {
    // Only stores and redraws. Sending the value on from here would echo the host's own change
    // back to it.
    if (index < kHostParamCount && values_[index] != value) {
      values_[index] = value;
      repaint();
    }
  }

  void stateChanged(const char*, const char*) override {}

  // The host is not told when the channel selector brings another patch's
  // values; the editor reads them from the instrument itself.
  void uiIdle() override {
    if (readInstrument()) repaint();
  }

  void onCairoDisplay(const CairoGraphicsContext& context) override {
    cairo_t* cr = context.handle;
    cairo_set_source_rgb(cr, 0.11, 0.12, 0.14);
    cairo_paint(cr);
    drawHeader(cr);
    // Panels fill their background, so the knobs must be drawn after them.
    for (const Panel& p : panels_) drawPanel(cr, p);
    for (const Cell& c : cells_) drawKnob(cr, c);
  }

  bool onMouse(const MouseEvent& ev) override {
    if (ev.button != 1) return false;
    if (!ev.press) {
      // Closes the gesture that the press opened with true. The host needs the pair to know when
      // an edit begins and ends, for instance while it records automation.
      if (dragging_ >= 0) editParameter(static_cast<uint32_t>(dragging_), false);
      dragging_ = -1;
      return true;
    }
    // The channel buttons.
    for (int c = 0; c < orvo::kChannelCount; ++c) {
      // The same geometry is written out in drawHeader; change both together. Buttons are 30 wide
      // at a pitch of 34, so a click in the 4 pixel gap hits none.
      const double bx = 300 + c * 34, by = 8;
      if (ev.pos.getX() >= bx && ev.pos.getX() < bx + 30 && ev.pos.getY() >= by && ev.pos.getY() < by + 22) {
        // Only the selector changes here; the values of the newly chosen channel's patch are
        // picked up by readInstrument at a later idle call.
        setValue(orvo::plugin::kChannelParam, static_cast<float>(c));
        return true;
      }
    }
    for (const Cell& c : cells_) {
      // The hit radius is 3 pixels more than the drawn radius of 13, which makes the knobs easier
      // to catch.
      if (std::hypot(ev.pos.getX() - c.x, ev.pos.getY() - c.y) <= 16.0) {
        dragging_ = c.param;
        dragStartY_ = ev.pos.getY();
        // Motion is measured from the press and not from the previous event, so rounding to whole
        // steps doesn't add up along the drag.
        dragStartValue_ = values_[c.param];
        editParameter(static_cast<uint32_t>(c.param), true);
        return true;
      }
    }
    return false;
  }

  bool onMotion(const MotionEvent& ev) override {
    if (dragging_ < 0) return false;
    const auto& hp = hostParam(static_cast<uint32_t>(dragging_));
    const double span = hp.maximum - hp.minimum;
    // Window y grows downwards, so dragging up raises the value. On a range of 0 to 127, 40 pixels
    // up from 64 give 64 + 40 * 127 / 160 = 95.75, rounded to 96. The minimum span of 8 tames
    // small ranges: a 0 to 1 switch flips after 10 pixels, not after 80.
    const double v = dragStartValue_ + (dragStartY_ - ev.pos.getY()) * std::max(span, 8.0) / kDragPixels;
    setValue(static_cast<uint32_t>(dragging_),
             static_cast<float>(std::clamp(std::round(v), double(hp.minimum), double(hp.maximum))));
    return true;
  }

 private:
  static constexpr int kProbes = 48;

  void setValue(uint32_t index, float v) {
    // A drag yields many events within one rounded step; this keeps them from reaching the host or
    // causing a redraw.
    if (values_[index] == v) return;
    values_[index] = v;
    setParameterValue(index, v);
    repaint();
  }

  // Copies every parameter from the instrument and tells whether one differed, so that an idle
  // call redraws only when there is something new. Without an instrument the copy is left alone.
  bool readInstrument() {
    if (!instrument_) return false;
    bool changed = false;
    for (uint32_t i = 0; i < kHostParamCount; ++i) {
      const float v = instrument_->parameter(i);
      if (v != values_[i]) {
        values_[i] = v;
        changed = true;
      }
    }
    return changed;
  }

  // Takes a byte offset within the patch, not a host parameter index.
  float value(int byte) const { return values_[patchParam(byte)]; }

  void text(cairo_t* cr, double x, double y, const std::string& s, double size, bool centre) {
    cairo_set_font_size(cr, size);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    // y is the baseline. The bearing is the distance from the origin to the first ink, so
    // subtracting it centres the visible glyphs and not the origin.
    cairo_move_to(cr, centre ? x - e.width / 2 - e.x_bearing : x, y);
    cairo_show_text(cr, s.c_str());
  }

  void drawHeader(cairo_t* cr) {
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_source_rgb(cr, 0.95, 0.75, 0.35);
    text(cr, kPad + 4, 26, "orvo", 20, false);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_source_rgb(cr, 0.7, 0.72, 0.75);
    text(cr, 80, 24, "MIDI channel:", 12, false);
    const int selected = static_cast<int>(values_[orvo::plugin::kChannelParam]);
    for (int c = 0; c < orvo::kChannelCount; ++c) {
      const double bx = 300 + c * 34, by = 8;
      cairo_rectangle(cr, bx, by, 30, 22);
      if (c == selected) cairo_set_source_rgb(cr, 0.95, 0.75, 0.35);
      else cairo_set_source_rgb(cr, 0.22, 0.24, 0.28);
      cairo_fill(cr);
      cairo_set_source_rgb(cr, c == selected ? 0.1 : 0.85, c == selected ? 0.1 : 0.85, c == selected ? 0.1 : 0.88);
      // Channels are stored from 0 and shown from 1.
      text(cr, bx + 15, by + 15, std::to_string(c + 1), 11, true);
    }
    cairo_set_source_rgb(cr, 0.6, 0.62, 0.66);
    text(cr, 850, 24, selected == orvo::kSpeechChannel ? "sings the bank's speech texts (controller 4 selects)"
                                                         : "knobs edit the patch this channel plays",
         11, false);
  }

  void drawPanel(cairo_t* cr, const Panel& p) {
    // Rounds up, so a partly filled row counts: 8 parameters in 6 columns give (8 + 5) / 6 = 2
    // rows.
    const int rows = (static_cast<int>(p.params.size()) + p.columns - 1) / p.columns;
    const double w = p.columns * kCellW + 2 * kPad, h = kTitleH + p.curveH + rows * kCellH + 6;
    cairo_rectangle(cr, p.x, p.y, w, h);
    cairo_set_source_rgb(cr, 0.16, 0.17, 0.2);
    // Keeps the path, so the outline below strokes the same rectangle.
    cairo_fill_preserve(cr);
    cairo_set_source_rgb(cr, 0.3, 0.32, 0.36);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.95, 0.75, 0.35);
    text(cr, p.x + 8, p.y + 13, p.title, 11, false);
    if (p.curve != Curve::None) {
      // The plot is 8 pixels shorter than the space set aside for it, which leaves a gap above the
      // knobs' labels.
      const double cx = p.x + kPad, cy = p.y + kTitleH, cw = w - 2 * kPad, ch = p.curveH - 8;
      cairo_rectangle(cr, cx, cy, cw, ch);
      cairo_set_source_rgb(cr, 0.08, 0.09, 0.1);
      cairo_fill(cr);
      if (p.curve == Curve::Filters) drawFilters(cr, cx, cy, cw, ch);
      else drawEnvelopes(cr, cx, cy, cw, ch);
    }
  }

  void drawFilters(cairo_t* cr, double x, double y, double w, double h) {
    using namespace orvo::param;
    const double top = 24.0, bottom = -48.0;
    cairo_set_source_rgb(cr, 0.25, 0.27, 0.3);
    // The scale covers 72 dB, so the 0 dB line lies 24 / 72, a third of the height, below the top.
    const double zero = y + h * (top / (top - bottom));
    cairo_new_path(cr);
    cairo_move_to(cr, x, zero);
    cairo_line_to(cr, x + w, zero);
    cairo_stroke(cr);
    for (int f = 0; f < 2; ++f) {
      const float params[3] = {value(filter1Mode + f * kFilterStride), value(filter1Cutoff + f * kFilterStride),
                               value(filter1Resonance + f * kFilterStride)};
      if (f == 1 && value(filterRouting) == 0) continue;  // filter 1 only
      float gains[kProbes];
      // Runs 48 probes of 2048 frames through a filter at each repaint, so raising kProbes makes
      // every redraw dearer.
      orvo::plugin::filterResponse(params, probes_, gains, kProbes);
      cairo_set_source_rgb(cr, f == 0 ? 0.4 : 0.9, f == 0 ? 0.8 : 0.5, f == 0 ? 0.95 : 0.4);
      cairo_set_line_width(cr, 1.6);
      for (int k = 0; k < kProbes; ++k) {
        // Clamping keeps the curve inside its box at a steep cutoff or a high resonance.
        const double g = std::clamp(static_cast<double>(gains[k]), bottom, top);
        // A gain of -12 dB gives (24 + 12) / 72, halfway down the plot.
        const double px = x + w * k / (kProbes - 1.0), py = y + h * (top - g) / (top - bottom);
        if (k == 0) cairo_move_to(cr, px, py);
        else cairo_line_to(cr, px, py);
      }
      cairo_stroke(cr);
    }
    cairo_set_source_rgb(cr, 0.55, 0.57, 0.6);
    text(cr, x + 4, y + h - 4, "30 Hz", 9, false);
    text(cr, x + w - 36, y + h - 4, "18 kHz", 9, false);
    text(cr, x + 4, zero - 3, "0 dB", 9, false);
  }

  void drawEnvelopes(cairo_t* cr, double x, double y, double w, double h) {
    using namespace orvo::param;
    // Both on one time scale: the longer of the two, at least a second.
    for (int e = 0; e < 2; ++e) {
      float params[6];
      for (int k = 0; k < 6; ++k) params[k] = value(env1Attack + e * kEnvStride + k);
      // The six parameters have to be consecutive in the order envelopeCurve expects, attack
      // first.
      orvo::plugin::envelopeCurve(params, curves_[e]);
    }
    const double perPoint = curves_[0].secondsPerPoint;
    // Dividing a second by the time per point gives the points in one second, the least the axis
    // covers, so short envelopes aren't stretched across the whole width.
    const int span = std::max({curves_[0].points, curves_[1].points, static_cast<int>(1.0 / perPoint)});
    // The note-off marker follows env1, the amplitude envelope.
    const double rx = x + w * curves_[0].releaseAt / span;
    cairo_new_path(cr);
    cairo_set_source_rgb(cr, 0.35, 0.36, 0.4);
    cairo_set_line_width(cr, 1.0);
    cairo_move_to(cr, rx, y);
    cairo_line_to(cr, rx, y + h);
    cairo_stroke(cr);
    // Counts down so that env1 is drawn last and lies on top where the two cross.
    for (int e = 1; e >= 0; --e) {
      const orvo::plugin::EnvelopeCurve& c = curves_[e];
      cairo_set_source_rgb(cr, e == 0 ? 0.4 : 0.9, e == 0 ? 0.8 : 0.5, e == 0 ? 0.95 : 0.4);
      cairo_set_line_width(cr, 1.6);
      cairo_move_to(cr, x, y + h);
      // Point k is drawn at k + 1 because the path starts at time 0 on the floor, before the first
      // block. A level of 128 stops 14 pixels below the top, clear of the captions, and higher
      // amplified levels are held there.
      for (int k = 0; k < c.points; ++k)
        cairo_line_to(cr, x + w * (k + 1) / span, y + h - (h - 14) * std::min(1.0, c.level[k] / 128.0));
      cairo_stroke(cr);
    }
    cairo_set_source_rgb(cr, 0.55, 0.57, 0.6);
    char s[32];
    std::snprintf(s, sizeof s, "%.2f s", span * perPoint);
    text(cr, x + w - 34, y + h - 4, s, 9, false);
    text(cr, rx + 3, y + h - 4, "note off", 9, false);
    text(cr, x + 4, y + 11, "env1 (amplitude)", 9, false);
    cairo_set_source_rgb(cr, 0.9, 0.5, 0.4);
    text(cr, x + 90, y + 11, "env2", 9, false);
  }

  void drawKnob(cairo_t* cr, const Cell& c) {
    const auto& hp = hostParam(static_cast<uint32_t>(c.param));
    const float v = values_[c.param];
    // At least 1, so a parameter whose range is a single value doesn't divide by zero.
    const double span = std::max(1, hp.maximum - hp.minimum);
    const double t = (v - hp.minimum) / span;
    // Cairo's angles grow clockwise on screen, as y points down. The track sweeps 270 degrees from
    // lower left to lower right with the gap at the bottom; t = 0.5 gives 1.5 * pi, straight up.
    const double a0 = 0.75 * M_PI, a1 = 2.25 * M_PI, r = 13.0;
    // Drawing text leaves a current point behind, and cairo_arc would join it to the arc with a
    // line; the captions and the previous knob's text make this clearing necessary.
    cairo_new_path(cr);
    cairo_set_line_width(cr, 3.0);
    cairo_set_source_rgb(cr, 0.26, 0.28, 0.32);
    cairo_arc(cr, c.x, c.y, r, a0, a1);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.4, 0.8, 0.95);
    cairo_new_path(cr);
    cairo_arc(cr, c.x, c.y, r, a0, a0 + (a1 - a0) * t);
    cairo_stroke(cr);
    const double a = a0 + (a1 - a0) * t;
    cairo_set_source_rgb(cr, 0.9, 0.9, 0.92);
    cairo_set_line_width(cr, 2.0);
    cairo_move_to(cr, c.x + 4 * std::cos(a), c.y + 4 * std::sin(a));
    cairo_line_to(cr, c.x + r * std::cos(a), c.y + r * std::sin(a));
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.7, 0.72, 0.75);
    std::string label = shortLabel(hp.symbol);
    // Nine characters are what a cell has room for: "resonance" stays whole, while "sustainTime"
    // becomes "sustainT.".
    if (label.size() > 9) label = label.substr(0, 8) + ".";
    text(cr, c.x, c.y - r - 5, label, 8, true);
    std::string shown = orvo::plugin::valueText(hp, static_cast<int>(std::lround(v)));
    if (shown.size() > 9) shown = shown.substr(0, 8) + ".";
    cairo_set_source_rgb(cr, 0.92, 0.92, 0.95);
    text(cr, c.x, c.y + r + 12, shown, 9, true);
  }

  std::vector<Panel> panels_;
  std::vector<Cell> cells_;
  float values_[kHostParamCount];
  float probes_[kProbes];
  // Rewritten by drawEnvelopes at each repaint; nothing in them is reused from one repaint to the
  // next.
  orvo::plugin::EnvelopeCurve curves_[2];
  // Borrowed from the plugin, which owns it; null when the constructor's cast found no holder.
  orvo::plugin::Instrument* instrument_ = nullptr;
  // Host index of the knob being dragged, or -1 for none. The two fields below mean something only
  // while this is not negative.
  int dragging_ = -1;
  double dragStartY_ = 0.0;
  float dragStartValue_ = 0.0f;

  DISTRHO_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(OrvoUI)
};

UI* createUI() { return new OrvoUI(); }

END_NAMESPACE_DISTRHO
