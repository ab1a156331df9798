// Envelope, loudness and spectrum summary of streamed audio.
#include "orvo/plot_summary.h"

#include <ebur128.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>

namespace orvo::tool {

// Turns streamed stereo floats into per-side sample bins, band spectra and loudness readings
// without keeping the audio. The constructor fixes the FFT bins of each band, add() takes chunks
// of whatever size, and finish() closes what is still open after the last chunk. The open bin, the
// mono ring and the hop counters carry over between calls, so chunk boundaries do not shift the
// bins or hops.
struct SummaryBuilder::Analysis {
  ebur128_state* meter = nullptr;
  uint32_t inHop = 0;  // frames since the last loudness reading
  // Spectrum: a ring of the last kSpectrumSize mono samples.
  std::vector<float> ring = std::vector<float>(kSpectrumSize, 0.0f);
  uint32_t ringPos = 0;
  uint32_t sinceSpectrum = 0;
  std::vector<float> window, input;
  fftwf_complex* output = nullptr;
  fftwf_plan plan = nullptr;
  std::vector<int> bandFirst, bandLast;  // FFT bins of each band
  float* inputData() { return input.data(); }
};

// Edges form a geometric series, so each band spans the same frequency ratio. At 44100 Hz the top
// is 20000 and edge 60 of 120 is sqrt(30 * 20000), about 775 Hz.
std::vector<double> bandEdges(int32_t rate) {
  const double top = std::min(20000.0, rate / 2.0);
  std::vector<double> edges(kSpectrumBands + 1);
  for (int b = 0; b <= kSpectrumBands; ++b) edges[b] = kLowestBandHz * std::pow(top / kLowestBandHz, double(b) / kSpectrumBands);
  return edges;
}

SummaryBuilder::SummaryBuilder(int32_t rate) : analysis_(std::make_unique<Analysis>()) {
  summary_.rate = rate;
  Analysis& a = *analysis_;
  a.meter = ebur128_init(2, static_cast<unsigned long>(rate), EBUR128_MODE_M | EBUR128_MODE_S | EBUR128_MODE_I);
  a.window.resize(kSpectrumSize);
  for (uint32_t i = 0; i < kSpectrumSize; ++i)
    a.window[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * M_PI * i / kSpectrumSize));
  a.input.assign(kSpectrumSize, 0.0f);
  a.output = fftwf_alloc_complex(kSpectrumSize / 2 + 1);
  // The plan keeps these two buffer addresses, so input must not be resized or reassigned
  // afterwards.
  a.plan = fftwf_plan_dft_r2c_1d(kSpectrumSize, a.input.data(), a.output, FFTW_ESTIMATE);
  const std::vector<double> edges = bandEdges(rate);
  const double binHz = double(rate) / kSpectrumSize;
  for (int b = 0; b < kSpectrumBands; ++b) {
    int first = static_cast<int>(std::ceil(edges[b] / binHz));
    int last = static_cast<int>(std::floor(edges[b + 1] / binHz));
    // Low bands can be narrower than one FFT bin. At 44100 Hz a bin is 21.5 Hz wide and band 0
    // runs from 30 to 31.7 Hz, giving first 2 and last 1; the geometric centre then picks bin 1.
    if (last < first) first = last = static_cast<int>(std::lround(std::sqrt(edges[b] * edges[b + 1]) / binHz));
    a.bandFirst.push_back(std::clamp(first, 1, int(kSpectrumSize / 2)));
    a.bandLast.push_back(std::clamp(last, 1, int(kSpectrumSize / 2)));
  }
}

SummaryBuilder::~SummaryBuilder() {
  if (analysis_->meter) ebur128_destroy(&analysis_->meter);
  if (analysis_->plan) fftwf_destroy_plan(analysis_->plan);
  if (analysis_->output) fftwf_free(analysis_->output);
}

void SummaryBuilder::closeBin() {
  for (int s = 0; s < 2; ++s) summary_.bins[s].push_back(current_[s]);
  current_[0] = current_[1] = SideBin{};
  inBin_ = 0;
}

void SummaryBuilder::add(const float* stereo, uint32_t frames) {
  Analysis& a = *analysis_;
  // A full-scale sine's peak bin under the Hann window is N / 4.
  const float reference = kSpectrumSize / 4.0f;
  for (uint32_t i = 0; i < frames; ++i) {
    for (int s = 0; s < 2; ++s) {
      const float x = stereo[2 * i + s];
      SideBin& bin = current_[s];
      // Seeds both extremes from the bin's first sample; otherwise the zeros of a fresh SideBin
      // would count as samples.
      if (inBin_ == 0) bin.low = bin.high = x;
      bin.low = std::min(bin.low, x);
      bin.high = std::max(bin.high, x);
      bin.sumSquares += double(x) * x;
      if (std::fabs(std::nearbyint(double(x) * 32768.0)) >= kClampLevel) {
        ++bin.clamped;
        ++summary_.clamped[s];
      }
      summary_.peak[s] = std::max(summary_.peak[s], std::fabs(x));
    }
    if (++inBin_ == kBinFrames) closeBin();

    a.ring[a.ringPos] = 0.5f * (stereo[2 * i] + stereo[2 * i + 1]);
    a.ringPos = (a.ringPos + 1) % kSpectrumSize;
    if (++a.sinceSpectrum == kSpectrumHop) {
      a.sinceSpectrum = 0;
      // ringPos has already advanced, so it points at the oldest sample and the copy runs in time
      // order. The first spectrum, after 1024 frames, still has 1024 initial zeros in front.
      for (uint32_t k = 0; k < kSpectrumSize; ++k) a.input[k] = a.ring[(a.ringPos + k) % kSpectrumSize] * a.window[k];
      fftwf_execute(a.plan);
      for (int b = 0; b < kSpectrumBands; ++b) {
        double power = 0.0;
        for (int k = a.bandFirst[b]; k <= a.bandLast[b]; ++k)
          power += double(a.output[k][0]) * a.output[k][0] + double(a.output[k][1]) * a.output[k][1];
        power /= (a.bandLast[b] - a.bandFirst[b] + 1);
        // A bin power of 512 squared gives 0 dB; zero power gets -200 because its logarithm is
        // minus infinity.
        const double db = power > 0.0 ? 10.0 * std::log10(power) - 20.0 * std::log10(reference) : -200.0;
        summary_.spectrum.push_back(static_cast<float>(db));
      }
    }
  }
  summary_.frames += frames;
  if (a.meter == nullptr) return;
  // Loudness readings every hop: feed up to each hop boundary, then read.
  uint32_t done = 0;
  while (done < frames) {
    // Stops at the hop boundary so that a reading covers no later frames: with inHop at 4000, a
    // 1024-frame chunk is fed as 96, read, then 928.
    const uint32_t n = std::min(frames - done, kLoudnessHopFrames - a.inHop);
    ebur128_add_frames_float(a.meter, stereo + 2 * size_t{done}, n);
    done += n;
    a.inHop += n;
    if (a.inHop == kLoudnessHopFrames) {
      a.inHop = 0;
      double m = -HUGE_VAL, st = -HUGE_VAL;
      if (ebur128_loudness_momentary(a.meter, &m) != EBUR128_SUCCESS) m = -HUGE_VAL;
      if (ebur128_loudness_shortterm(a.meter, &st) != EBUR128_SUCCESS) st = -HUGE_VAL;
      summary_.momentary.push_back(static_cast<float>(m));
      summary_.shortTerm.push_back(static_cast<float>(st));
    }
  }
}

TuneSummary& SummaryBuilder::finish() {
  // This last bin may hold fewer than kBinFrames frames, so add() must not follow.
  if (inBin_ > 0) closeBin();
  Analysis& a = *analysis_;
  if (a.meter) {
    double loudness = -HUGE_VAL;
    if (ebur128_loudness_global(a.meter, &loudness) == EBUR128_SUCCESS) summary_.integrated = loudness;
  }
  return summary_;
}

}  // namespace orvo::tool
