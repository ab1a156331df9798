// Pronouncing-dictionary lookup and the mapping of its phone set onto the
// speech synthesizer's symbols.
#include "orvo/speak_words.h"

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "orvo/input_file.h"
#include "synth/speech/phoneme_tables.h"
#include "synth/speech/speech_sequencer.h"

namespace orvo::tool {

namespace {

// Between two words of an utterance: a brief glottal closure rather than a
// pause, so that the words run on as in connected speech but keep a boundary.
constexpr const char* kWordSeparator = "q";

// Function words that are spoken with a reduced vowel inside a sentence.
const std::set<std::string> kWeakForms = {"a", "the", "of", "from", "was"};

// Dictionary phones whose symbol does not depend on stress or neighbours.
const std::map<std::string, std::string> kPhoneSymbols = {
    {"AA", "aa"}, {"AE", "ae"}, {"AO", "ao"}, {"AW", "aw"}, {"AY", "ay"}, {"EH", "eh"},
    {"ER", "er"}, {"EY", "ey"}, {"IY", "iy"}, {"OW", "ow"}, {"OY", "oy"}, {"UH", "uh"},
    {"UW", "uw"}, {"B", "b"},   {"CH", "ch"}, {"D", "d"},   {"DH", "dh"}, {"F", "f"},
    {"G", "g"},   {"HH", "h"},  {"JH", "j"},  {"K", "k"},   {"M", "m"},   {"N", "n"},
    {"NG", "ng"}, {"P", "p"},   {"S", "s"},   {"SH", "sh"}, {"T", "t"},   {"TH", "th"},
    {"V", "v"},   {"W", "w"},   {"Y", "y"},   {"Z", "z"},   {"ZH", "zh"},
};

// Vowel phones carry a stress digit in some editions of the dictionary
// (AH0, AH1) and none in others (AH).
bool isVowelPhone(const std::string& phone) {
  static const char* const vowels[] = {"AA", "AE", "AH", "AO", "AW", "AY", "EH", "ER",
                                       "EY", "IH", "IY", "OW", "OY", "UH", "UW"};
  for (const char* v : vowels) {
    if (phone.compare(0, 2, v) == 0 && (phone.size() == 2 || (phone.size() == 3 && std::isdigit(static_cast<unsigned char>(phone[2]))))) {
      return true;
    }
  }
  return false;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The sequencer's reading of a text as symbol indices (pauses included).
std::vector<int> readSymbols(const std::string& text) {
  std::vector<int> out;
  for (const char* p = text.c_str();;) {
    const SpeechToken token = readSpeechToken(p);
    if (token.entry < 0) break;
    out.push_back(token.entry);
    p += token.length;
  }
  return out;
}

// Index of a symbol written with an optional multiplier ("2aa").
int symbolIndex(const std::string& symbol) {
  size_t digits = 0;
  while (digits < symbol.size() && std::isdigit(static_cast<unsigned char>(symbol[digits]))) ++digits;
  for (int e = 0; e < kSpeechSymbols; ++e) {
    if (symbol.compare(digits, std::string::npos, speechSymbols[e].name) == 0) return e;
  }
  return -1;
}

}  // namespace

bool loadPronouncingDictionary(const std::string& path, PronouncingDictionary& dictionary,
                               std::string& error) {
  std::string text;
  if (!readInputText(path, text, error, "pronouncing dictionary")) return false;
  std::istringstream in(text);
  std::string line;
  size_t number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    std::istringstream fields(line);
    std::string word;
    fields >> word;
    if (word.empty()) continue;
    const size_t alternative = word.find('(');
    if (alternative != std::string::npos) continue;  // the first pronunciation is kept
    std::vector<std::string> phones;
    std::string phone;
    while (fields >> phone) {
      if (phone[0] == '#') break;  // comment after the pronunciation
      phones.push_back(phone);
    }
    if (phones.empty()) {
      error = path + ":" + std::to_string(number) + ": word \"" + word + "\" has no phones";
      return false;
    }
    dictionary.words.emplace(lower(word), std::move(phones));
  }
  if (dictionary.words.empty()) {
    error = path + ": no words in the pronouncing dictionary";
    return false;
  }
  return true;
}

bool phonesToSymbols(const std::vector<std::string>& phones, std::vector<std::string>& symbols,
                     std::string& error, bool weakForm) {
  int vowels = 0;
  int lastVowel = -1;
  for (size_t i = 0; i < phones.size(); ++i) {
    if (isVowelPhone(phones[i])) {
      ++vowels;
      lastVowel = static_cast<int>(i);
    }
  }
  for (size_t i = 0; i < phones.size(); ++i) {
    std::string phone = phones[i];
    char stress = 0;
    if (isVowelPhone(phone) && phone.size() == 3) {
      stress = phone.back();
      phone.pop_back();
    }
    const bool afterVowel = i > 0 && isVowelPhone(phones[i - 1]);
    const bool beforeVowel = i + 1 < phones.size() && isVowelPhone(phones[i + 1]);
    // Without stress marks, the last AH or IH of a longer word is taken as
    // unstressed ("sofa", "rabbit").
    const bool reduced =
        stress ? stress == '0' : weakForm || (vowels > 1 && static_cast<int>(i) == lastVowel);
    const char* symbol = nullptr;
    if (phone == "AH") {
      symbol = reduced ? "ax" : "ah";
    } else if (phone == "IH") {
      symbol = reduced ? "ix" : "ih";
    } else if (phone == "R") {
      // r colouring a vowel before a consonant or the end of the word
      symbol = afterVowel && !beforeVowel && phones[i - 1].rfind("ER", 0) != 0 ? "rx" : "r";
    } else if (phone == "L") {
      symbol = afterVowel && !beforeVowel ? "ll" : "l";  // dark l
    } else {
      const auto found = kPhoneSymbols.find(phone);
      if (found == kPhoneSymbols.end()) {
        error = "phone \"" + phones[i] + "\" has no speech symbol";
        return false;
      }
      symbol = found->second.c_str();
    }
    symbols.push_back(symbol);
  }
  return true;
}

std::string joinSymbols(const std::vector<std::string>& symbols) {
  std::string text;
  std::vector<int> wanted;
  for (const std::string& symbol : symbols) {
    wanted.push_back(symbolIndex(symbol));
    std::string candidate = text + symbol;
    if (readSymbols(candidate) != wanted) candidate = text + "1" + symbol;
    text = candidate;
  }
  return text;
}

bool wordsToPhonemes(const std::string& words, const PronouncingDictionary& dictionary,
                     std::string& text, std::string& error) {
  std::vector<std::string> list;
  std::string word;
  auto flush = [&] {
    if (!word.empty()) list.push_back(lower(word));
    word.clear();
  };
  for (char c : words) {
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '\'') {
      word += c;
    } else {
      flush();
    }
  }
  flush();
  if (list.empty()) {
    error = "no words to speak";
    return false;
  }
  text.clear();
  std::vector<std::string> all;
  for (const std::string& w : list) {
    auto found = dictionary.words.find(w);
    if (found == dictionary.words.end()) {
      error = "unknown word \"" + w + "\": it is not in the pronouncing dictionary";
      return false;
    }
    std::vector<std::string> symbols;
    if (!phonesToSymbols(found->second, symbols, error, kWeakForms.count(w) > 0)) {
      error = "word \"" + w + "\": " + error;
      return false;
    }
    all.insert(all.end(), symbols.begin(), symbols.end());
    if (&w != &list.back()) all.push_back(kWordSeparator);
  }
  text = joinSymbols(all);
  return true;
}

}  // namespace orvo::tool
