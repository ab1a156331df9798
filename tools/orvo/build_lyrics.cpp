#include "orvo/build_lyrics.h"

#include <cctype>
#include <cstring>
#include <cstdio>
#include <set>

#include "orvo/speak_render.h"
#include "synth/units/constants.h"

namespace orvo::tool {
namespace {

bool isVowel(const std::string& phone) { return !phone.empty() && std::strchr("AEIOU", phone[0]) != nullptr; }

// The letters of a syllable, lower case; karaoke marks and hyphens left out.
std::string letters(const std::string& syllable) {
  std::string out;
  for (char c : syllable)
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '\'')
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Whether the word goes on after this syllable: a hyphen at its end, or
// neither a blank after it nor a line mark or blank before the next.
bool continues(const std::string& syllable, const std::string* next) {
  if (syllable.empty()) return false;
  const char last = syllable.back();
  if (last == '-') return true;
  if (last == ' ' || last == '\n' || last == '\r' || !next || next->empty()) return false;
  const char first = (*next)[0];
  return !(first == ' ' || first == '/' || first == '\\' || first == '\n' || first == '\r');
}

}  // namespace

LyricSpeller lyricSpeller(const PronouncingDictionary& dictionary, const std::string& midiName) {
  return [&dictionary, midiName](std::vector<SungNote>& notes, std::vector<std::string>& warnings) {
    std::set<std::string> unknown;
    // The indices of the notes that carry a syllable, word by word.
    std::vector<size_t> word;
    auto sing = [&](const std::vector<size_t>& syllables) {
      std::string spelt;
      for (size_t i : syllables) spelt += letters(notes[i].syllable);
      if (spelt.empty()) return;
      auto found = dictionary.words.find(spelt);
      if (found == dictionary.words.end()) {
        if (unknown.insert(spelt).second) {
          char at[32];
          std::snprintf(at, sizeof at, "%.2f s", static_cast<double>(notes[syllables[0]].frame) / kNominalSampleRate);
          warnings.push_back(midiName + ": the lyric word \"" + spelt + "\" (first at " + at +
                             ") is not in the pronouncing dictionary; it is not sung");
        }
        return;
      }
      const std::vector<std::string>& phones = found->second;
      // Syllable k starts at the consonant before the word's k-th vowel.
      std::vector<size_t> starts = {0};
      size_t vowels = 0;
      for (size_t p = 0; p < phones.size(); ++p)
        if (isVowel(phones[p]) && vowels++ > 0 && starts.size() < syllables.size())
          starts.push_back(p > starts.back() + 1 && !isVowel(phones[p - 1]) ? p - 1 : p);
      for (size_t k = 0; k < starts.size(); ++k) {
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : phones.size();
        std::vector<std::string> part(phones.begin() + static_cast<long>(starts[k]),
                                      phones.begin() + static_cast<long>(end));
        std::vector<std::string> symbols;
        std::string error;
        if (!phonesToSymbols(part, symbols, error)) continue;
        SungNote& note = notes[syllables[k]];
        // What the sequencer says before the next note-on, or less.
        const uint64_t blocks = (note.nextFrame - note.frame) / kNominalBlockLength;
        while (!symbols.empty() && speechBlocks(joinSymbols(symbols) + "!", kLyricSpeed) > blocks) symbols.pop_back();
        note.phonemes = joinSymbols(symbols);
      }
    };
    for (size_t i = 0; i < notes.size(); ++i) {
      if (notes[i].syllable.empty()) continue;
      word.push_back(i);
      size_t j = i + 1;
      while (j < notes.size() && notes[j].syllable.empty()) ++j;
      if (!continues(notes[i].syllable, j < notes.size() ? &notes[j].syllable : nullptr)) {
        sing(word);
        word.clear();
      }
    }
    sing(word);
  };
}

}  // namespace orvo::tool
