/*
 * Checks a finished tune before it is stored, and the speech texts for letters that cannot be
 * spoken. The tune check stops at the first fault and returns false with one message giving track,
 * tick and time; the speech check only collects warnings. Both tempo events and channel lists are
 * measured by the gap from one entry to the next, starting from tick 0, so the first entry is
 * limited as well.
 */
#include <cctype>
#include <string>

#include "format/layout.h"
#include "orvo/build_clock.h"
#include "orvo/build_tune.h"

namespace orvo::tool {
namespace {

std::string timeText(const Tune& tune, uint32_t track, uint64_t tick) {
  return "track " + std::to_string(track) + ", tick " + std::to_string(tick) + " (" +
         secondsText(secondsAt(tune, tick)) + ")";
}

std::string listName(int channel, const char* list) { return "channel " + std::to_string(channel) + " " + list; }

// Looks at the first `values` bytes of each record: two for notes and pitch bends, one for
// programs and controllers. `error` is written only when the result is false.
bool checkList(const Tune& tune, const std::vector<TuneRecord>& list, int channel, const char* name, int values,
               const std::string& midiName, std::string& error) {
  uint32_t last = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    const TuneRecord& r = list[i];
    // Tested before the gap, since the unsigned subtraction below would wrap for a record earlier
    // than the last.
    if (r.time < last) {
      error = midiName + ": " + timeText(tune, r.track, r.time) + ": " + listName(channel, name) +
              " out of time order";
      return false;
    }
    if (r.time - last > kMaxDelta) {
      error = midiName + ": " + timeText(tune, r.track, r.time) + ": " + listName(channel, name) + " record " +
              std::to_string(i) + " comes " + std::to_string(r.time - last) + " ticks after the one before (tick " +
              std::to_string(last) + "); a gap of 2^24 ticks or more cannot be stored";
      return false;
    }
    if (r.time == kNoEvent) {
      error = midiName + ": " + timeText(tune, r.track, r.time) + ": " + listName(channel, name) +
              " record at the tick reserved for no event";
      return false;
    }
    for (int v = 0; v < values; ++v)
      if (r.value[v] > 127) {
        error = midiName + ": " + timeText(tune, r.track, r.time) + ": " + listName(channel, name) + " value " +
                std::to_string(r.value[v]) + " is above 127";
        return false;
      }
    last = r.time;
  }
  return true;
}

// Phoneme symbols of the speech texts, in matching order.
constexpr const char* kSymbols[] = {"sil", "ng", "th", "sh", "dh", "zh", "ch", "ih", "eh", "ae", "ah", "oh", "uh",
                                    "ax",  "iy", "er", "aa", "ao", "uw", "ey", "ay", "oy", "aw", "ow", "ia", "ea",
                                    "ua",  "ll", "wh", "ix", "el", "rx", "h",  "p",  "t",  "k",  "b",  "d",  "g",
                                    "m",   "n",  "f",  "s",  "v",  "z",  "l",  "r",  "w",  "q",  "y",  "j"};

}  // namespace

// Adds up the stretches between tempo events, starting at 500,000 us per beat. With 480 ticks per
// beat and a tempo of 250,000 set at tick 480, tick 960 is 0.5 + 0.25 = 0.75 s. The events must be
// in time order and ticksPerBeat must not be zero.
double secondsAt(const Tune& tune, uint64_t tick) {
  double seconds = 0;
  uint64_t at = 0;
  uint32_t tempo = 500000;
  for (const TuneGlobalEvent& e : tune.globalEvents) {
    // An event at `tick` itself affects only later time, so it can be left out.
    if (e.time >= tick) break;
    seconds += static_cast<double>(e.time - at) * tempo / (1e6 * tune.ticksPerBeat);
    at = e.time;
    tempo = e.tempo;
  }
  return seconds + static_cast<double>(tick - at) * tempo / (1e6 * tune.ticksPerBeat);
}

bool checkTune(const Tune& tune, const std::string& midiName, std::string& error) {
  uint32_t last = 0;
  for (const TuneGlobalEvent& e : tune.globalEvents) {
    if (e.time < last || e.time - last > kMaxDelta) {
      error = midiName + ": " + timeText(tune, e.track, e.time) + ": tempo event " +
              std::to_string(e.time - last) + " ticks after the one before; a gap of 2^24 ticks or more cannot be stored";
      return false;
    }
    last = e.time;
  }
  // A channel without notes is passed over entirely, so its programs, bends and controllers are
  // not checked.
  for (int c = 0; c < kChannelCount; ++c) {
    const TuneChannel& ch = tune.channels[c];
    if (ch.notes.empty()) continue;
    if (!checkList(tune, ch.notes, c, "notes", 2, midiName, error) ||
        !checkList(tune, ch.programs, c, "programs", 1, midiName, error) ||
        !checkList(tune, ch.bends, c, "pitch bends", 2, midiName, error))
      return false;
    for (int k = 0; k < 7; ++k) {
      std::string name = "controller " + std::to_string(k + 1);
      if (!checkList(tune, ch.controllers[k], c, name.c_str(), 1, midiName, error)) return false;
    }
    // Programs are zero-based patch indices, so with 10 patches 9 is the highest accepted. This is
    // a tighter limit than the 127 that checkList has already applied.
    for (const TuneRecord& r : ch.programs)
      if (r.value[0] >= tune.patches.size()) {
        error = midiName + ": " + timeText(tune, r.track, r.time) + ": channel " + std::to_string(c) + " program " +
                std::to_string(r.value[0]) + ", but there are " + std::to_string(tune.patches.size()) + " patches";
        return false;
      }
  }
  return true;
}

// Walks each text from left to right, taking the first symbol in the table that fits. In "Hello",
// "h", "el" and "l" match, but the final "o" begins no symbol, so the warning names column 5.
// Columns count bytes from 1.
void checkSpeechTexts(const std::vector<std::string>& texts, const std::string& bankName,
                      std::vector<std::string>& warnings) {
  for (size_t t = 0; t < texts.size(); ++t) {
    const std::string& s = texts[t];
    for (size_t i = 0; i < s.size();) {
      while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
      if (i >= s.size()) break;
      size_t matched = 0;
      for (const char* symbol : kSymbols) {
        // The table's order matters: longer symbols come before the single letters they begin
        // with, so "sh" is not read as "s" and "h".
        size_t n = std::char_traits<char>::length(symbol);
        bool ok = i + n <= s.size();
        // Setting bit 0x20 on both sides makes the match ignore the case of letters.
        for (size_t k = 0; ok && k < n; ++k) ok = (s[i + k] | 0x20) == (symbol[k] | 0x20);
        if (ok) {
          matched = n;
          break;
        }
      }
      if (!matched && std::isalpha(static_cast<unsigned char>(s[i]))) {
        warnings.push_back(bankName + ": speech text " + std::to_string(t) + ": '" + s[i] + "' at column " +
                           std::to_string(i + 1) + " starts no phoneme symbol and plays as a pause");
        // One warning per text is enough, so the rest of this text is not examined.
        break;
      }
      // Spaces, punctuation and other characters that are not letters are stepped over one at a
      // time without a warning.
      i += matched ? matched : 1;
    }
  }
}

}  // namespace orvo::tool
