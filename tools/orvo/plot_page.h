// Drawing a tune's summary as one page with cairo (PNG or SVG): a title
// line, the bar numbers (for a module), the waveform envelope of each side
// (peak as a light band, RMS as a dark band, samples at the clamp marked in
// red along the lane's top and bottom edges), loudness over time (momentary
// and short-term, the integrated value as a dashed line), the spectrogram,
// for a module a piano roll with one strip per channel that has notes
// (program changes marked), and the time axis in seconds. Every lane shares
// the time axis: x = plotLeft + frame / frames * plotWidth.
#pragma once

#include <string>
#include <vector>

#include "orvo/plot_summary.h"

namespace orvo::tool {

struct PlotRect {
  int x = 0, y = 0, width = 0, height = 0;
};

struct PlotLayout {
  int width = 0, height = 0;
  PlotRect bars;                 // empty without events
  PlotRect envelope[2];          // left, right
  PlotRect loudness;
  PlotRect spectrogram;
  std::vector<PlotRect> roll;    // one per channel in rollChannels
  std::vector<int> rollChannels;
  PlotRect timeAxis;
};

// Where each lane goes for this summary.
PlotLayout layoutPage(const TuneSummary& summary);

// The x of a frame on the page.
double frameX(const PlotLayout& layout, const TuneSummary& summary, double frame);

// Draws the page into `bytes` as PNG (or SVG). False: `error` says why.
bool drawPage(const TuneSummary& summary, const std::string& title, bool svg, std::string& bytes,
              std::string& error);

}  // namespace orvo::tool

namespace orvo::tool {

// Draws the page and writes it to `path` through an OutputFile: SVG when
// `svg` is set or the path ends in ".svg", PNG otherwise.
bool writePlot(const TuneSummary& summary, const std::string& title, const std::string& path, bool svg,
               const std::vector<std::string>& inputs, std::string& error);

}  // namespace orvo::tool
