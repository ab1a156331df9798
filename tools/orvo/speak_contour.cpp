// The pitch contour of a spoken text, from the sequencer's own timing.
#include "orvo/speak_contour.h"

#include <cmath>
#include <memory>

#include "synth/speech/speech_sequencer.h"
#include "synth/speech/speech_synth.h"

namespace orvo::tool {

namespace {

// About 2.9 ms.
constexpr double kBlockSeconds = 128.0 / 44100.0;
constexpr uint32_t kRate = 44100;
constexpr int kSpeedController = 4;  // 63 + speed
// Ends the stepping loop even if the text never reaches a hold.
constexpr uint32_t kBlockLimit = 100000000u;

}  // namespace

// Works in two passes: the text is split into token offsets, then a real sequencer is stepped
// block by block, and a token starts in the block where the cursor passes its offset.
void tokenStartBlocks(const std::string& text, int speed, std::vector<uint32_t>& starts, uint32_t& end) {
  // Where each token starts in the text.
  std::vector<size_t> offsets;
  for (size_t at = 0; at < text.size();) {
    const SpeechToken token = readSpeechToken(text.c_str() + at);
    // A token of no length would keep this loop in place for ever.
    if (token.entry < 0 || token.length <= 0) break;
    offsets.push_back(at);
    at += static_cast<size_t>(token.length);
  }
  auto speech = std::make_unique<SpeechSynth>();  // zeroed, as the engine clears it
  setSampleRate(*speech, kRate);
  init(*speech);
  const char* texts[kSpeechTexts] = {text.c_str()};
  setTexts(*speech, texts);
  controller(*speech, kSpeedController, 63 + speed);
  noteOn(*speech);
  starts.assign(offsets.size(), 0);
  size_t next = 0;  // the first token not yet read
  end = 0;
  while (!speech->holdForNoteOn && end < kBlockLimit) {
    stepSequencer(*speech);
    // The cursor has moved past every token read in this block.
    const size_t read = static_cast<size_t>(speech->textCursor - text.c_str());
    while (next < offsets.size() && offsets[next] < read) starts[next++] = end;
    // Raised only after the starts are noted, so tokens read in the first step start at block 0.
    ++end;
  }
  while (next < offsets.size()) starts[next++] = end;
}

std::vector<ContourPoint> pitchContour(const std::string& text, int speed, const std::vector<int>& accents,
                                       uint32_t soundingBlocks, const ContourSettings& c) {
  std::vector<uint32_t> starts;
  uint32_t end = 0;
  tokenStartBlocks(text, speed, starts, end);
  struct Span {
    double from, to;
  };
  std::vector<Span> vowels;
  for (int k : accents) {
    // Indices without a token are ignored.
    if (k < 0 || static_cast<size_t>(k) >= starts.size()) continue;
    const size_t i = static_cast<size_t>(k);
    const uint32_t to = i + 1 < starts.size() ? starts[i + 1] : end;
    vowels.push_back({starts[i] * kBlockSeconds, to * kBlockSeconds});
  }
  const double length = soundingBlocks * kBlockSeconds;
  // With the defaults, 5 s give 2.5 / 5 = 0.5 semitones per second, while 1 s would give 2.5 and
  // is held to 1.
  const double slope = length > 0 ? std::fmin(c.decline / length, c.maxSlope) : 0.0;
  std::vector<ContourPoint> points;
  // Block 0 is sampled even for an empty utterance, so the result has at least one point.
  for (uint32_t b = 0; b < soundingBlocks || b == 0; ++b) {
    const double t = b * kBlockSeconds;
    double p = c.start - slope * t;
    for (const Span& v : vowels) {
      double bump = 0;
      if (t >= v.from && t < v.to) {
        bump = std::fmin(1.0, (t - v.from) / c.accentOnset);
      } else if (t >= v.to && t < v.to + c.accentRelease) {
        // from wherever the rise had got to by the vowel's end
        const double reached = std::fmin(1.0, (v.to - v.from) / c.accentOnset);
        // With the defaults, a vowel of 0.02 s reaches 0.5, and 0.04 s after its end the bump is
        // down to 0.25.
        bump = reached * (1.0 - (t - v.to) / c.accentRelease);
      }
      // Bumps add up where one vowel's release runs into the next accent.
      p += c.accent * bump;
    }
    const double left = length - t;
    if (left < c.finalFallSeconds) p -= c.finalFall * (1.0 - left / c.finalFallSeconds);
    // One semitone up gives 64 + 8 = 72; the clamp below keeps the value within a controller's 0
    // to 127.
    long v = std::lround(kContourCentre + kContourStepsPerSemitone * p);
    v = v < 0 ? 0 : v > 127 ? 127 : v;
    if (points.empty() || points.back().value != v) points.push_back({b, static_cast<uint8_t>(v)});
  }
  return points;
}

}  // namespace orvo::tool
