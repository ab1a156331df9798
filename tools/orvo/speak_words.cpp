// Pronouncing-dictionary lookup and the mapping of its phone set onto the
// speech synthesizer's symbols.
#include "orvo/speak_words.h"

#include <algorithm>
#include <array>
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

// Words run on as in connected speech. A word that starts with a vowel
// starts with a brief glottal closure ("q") after another word, as English
// speakers do; without it the two vowels would glide into one another
// ("we are" would sound like "we your").
constexpr const char* kVowelOnset = "q";

// A word that ends in a stop or an affricate is kept apart from the next
// word by a pause: run on, the stop's release (voiced, or aspiration with
// voicing setting in) glides into the next word's onset and is heard as a
// short word of its own ("found a six", "what to they"). The pause takes
// the place of the glottal onset before a vowel.
constexpr const char* kWordGap = " ";

bool endsInStop(const std::string& phone) {
  static const std::set<std::string> stops = {"P", "T", "K", "B", "D", "G", "CH", "JH"};
  return stops.count(phone) > 0;
}

// Function words, which connected speech gives their weak forms: unstressed
// and short. (The dictionary's reduced variants, "to(3) T AH", "are(2) ER",
// were tried as well: the recogniser's language model understood the
// development list less well with them, 32.3 against 33.6 %.)
const std::set<std::string> kWeakForms = {
    "a",    "an",    "the",  "of",    "from",  "was",   "to",   "for",  "and",  "at",   "as",
    "but",  "or",    "nor",  "than",  "that",  "can",   "could", "would", "should", "will", "shall",
    "must", "do",    "does", "has",   "have",  "had",   "is",   "are",  "were", "be",   "been",
    "am",   "his",   "her",  "him",   "them",  "us",    "your", "you",  "some"};


// Dictionary phones whose symbol does not depend on stress or neighbours.
// DH and W are spoken through symbols that English does not need and the
// tune's singer does not sing ("ia", "oh"), whose rows are kept for speech:
// a dh without the sung dh's glottal murmur (heard as m), released at the
// alveolar locus, and a w shorter than the sung one that glides into the
// vowel (the long sung w was heard as l). The singer keeps "dh" and "w".
const std::map<std::string, std::string> kPhoneSymbols = {
    {"AA", "aa"}, {"AE", "ae"}, {"AO", "ao"}, {"AW", "aw"}, {"AY", "ay"}, {"EH", "eh"},
    {"ER", "er"}, {"EY", "ey"}, {"IY", "iy"}, {"OW", "ow"}, {"OY", "oy"}, {"UH", "uh"},
    {"UW", "uw"}, {"B", "b"},   {"CH", "ch"}, {"D", "d"},   {"DH", "ia"}, {"F", "f"},
    {"G", "g"},   {"HH", "h"},  {"JH", "j"},  {"K", "k"},   {"M", "m"},   {"N", "n"},
    {"NG", "ng"}, {"P", "p"},   {"S", "s"},   {"SH", "sh"}, {"T", "t"},   {"TH", "th"},
    {"V", "v"},   {"W", "oh"},  {"Y", "y"},   {"Z", "z"},   {"ZH", "zh"},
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

// A vowel that can take the stress of a word without stress marks: not AH,
// IH or ER, which are mostly reduced ("about", "river"), unless IH comes
// before R ("zero", "period"); and not a last IY or OW, the weak endings
// of "city" and "window".
bool fullVowel(const std::vector<std::string>& phones, size_t i) {
  const std::string& p = phones[i];
  if (p.compare(0, 2, "IH") == 0) return i + 1 < phones.size() && phones[i + 1] == "R";
  if (p.compare(0, 2, "AH") == 0 || p.compare(0, 2, "ER") == 0) return false;
  const bool last = i + 1 == phones.size();
  return !(last && i > 0 && (p.compare(0, 2, "IY") == 0 || p.compare(0, 2, "OW") == 0));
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

// Length of a vowel in sequencer steps: its inherent length (long vowels
// and diphthongs last longer than the lax vowels, after Klatt's
// duration rules) scaled by its stress; the text's duration multiplier
// that brings the symbol's rows nearest to it.
constexpr double kStepsPerMs = 10.0 / 190.0;  // a vowel of 190 ms inherent length: 10 steps
constexpr double kSecondaryScale = 0.8;
constexpr double kUnstressedScale = 0.4;
// Context: before a voiced and before a voiceless consonant.
constexpr double kVoicedScale = 1.15;
constexpr double kVoicelessScale = 0.85;

bool isVoicedConsonant(const std::string& phone) {
  static const std::set<std::string> voiced = {"B", "D", "G", "V", "DH", "Z", "ZH", "JH",
                                               "M", "N", "NG", "L", "R", "W", "Y"};
  return voiced.count(phone) > 0;
}

double inherentMs(const char* name) {
  static const std::map<std::string, double> ms = {
      {"aa", 240}, {"ae", 230}, {"ah", 140}, {"ao", 240}, {"aw", 260}, {"ay", 250}, {"eh", 150},
      {"er", 180}, {"ey", 180}, {"ih", 130}, {"iy", 160}, {"ow", 220}, {"oy", 280}, {"uh", 160},
      {"uw", 210}, {"ax", 120}, {"ix", 110}};
  const auto found = ms.find(name);
  return found == ms.end() ? 190 : found->second;
}

// Steps of all of a symbol's rows at multiplier one.
int symbolSteps(int entry) {
  static const auto rowSteps = [] {
    std::array<int, kSpeechSymbols> steps{};
    static float table[kPhonemeRows][kPhonemeColumns];
    decodePhonemeTable(table);
    for (int e = 0; e < kSpeechSymbols; ++e) {
      for (int k = 0; k < kSymbolRows && speechSymbols[e].rows[k] >= 0; ++k) {
        steps[static_cast<size_t>(e)] += static_cast<int>(table[speechSymbols[e].rows[k]][kDuration]);
      }
    }
    return steps;
  }();
  return entry < 0 ? 0 : rowSteps[static_cast<size_t>(entry)];
}

// A vowel's length in steps: its inherent length scaled by its stress.
double vowelSteps(int entry, char stress) {
  if (entry < 0) return 0;
  const double scale = stress == '1' ? 1.0 : stress == '2' ? kSecondaryScale : kUnstressedScale;
  return inherentMs(speechSymbols[entry].name) * kStepsPerMs * scale;
}

// The scale of a vowel's length by the consonant after it (Segment::context).
double contextScale(int context) { return context > 0 ? kVoicedScale : context < 0 ? kVoicelessScale : 1.0; }

// The multiplier that brings `steps` nearest, in units of 1 / `fraction`
// of the symbol's rows; at least one unit.
int nearestMultiplier(int entry, double steps, int fraction) {
  const int rows = symbolSteps(entry);
  const int m = rows > 0 ? static_cast<int>(steps * fraction / rows + 0.5) : 1;
  return m < 1 ? 1 : m;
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
    if (word.find('(') != std::string::npos) continue;  // the first pronunciation is kept
    dictionary.words.emplace(lower(word), std::move(phones));
  }
  if (dictionary.words.empty()) {
    error = path + ": no words in the pronouncing dictionary";
    return false;
  }
  return true;
}

namespace {

// One symbol of a word, before its length is written.
struct Segment {
  std::string symbol;  // its name, without a multiplier
  char stress = 0;     // a vowel's '1', '2' or '0'; 0 for a consonant
  double steps = 0;    // a vowel's length in steps (inherent, stress)
  int context = 0;     // a vowel before a voiced consonant 1, a voiceless one -1
};

bool wordSegments(const std::vector<std::string>& phones, std::vector<Segment>& segments, std::string& error,
                  bool weakForm) {
  // Stress of each vowel: 1 primary, 2 secondary, 0 unstressed. Without
  // marks: a word of one vowel is stressed unless it is a weak form; in a
  // longer word the first full vowel (or else the first vowel) carries the
  // stress, and the others are unstressed: "about", "computer", "mother",
  // "river", "zero", "city".
  std::vector<char> stress(phones.size(), 0);
  int vowels = 0;
  int firstFull = -1;
  int firstVowel = -1;
  bool marked = false;
  for (size_t i = 0; i < phones.size(); ++i) {
    if (!isVowelPhone(phones[i])) continue;
    ++vowels;
    if (phones[i].size() == 3) marked = true;
    if (firstVowel < 0) firstVowel = static_cast<int>(i);
    if (firstFull < 0 && fullVowel(phones, i)) firstFull = static_cast<int>(i);
  }
  const int primary = firstFull >= 0 ? firstFull : firstVowel;
  for (size_t i = 0; i < phones.size(); ++i) {
    if (!isVowelPhone(phones[i])) continue;
    if (marked) {
      stress[i] = phones[i].size() == 3 ? phones[i][2] : '0';
    } else {
      stress[i] = !weakForm && (vowels == 1 || static_cast<int>(i) == primary) ? '1' : '0';
    }
    if (weakForm) stress[i] = '0';
  }
  for (size_t i = 0; i < phones.size(); ++i) {
    std::string phone = phones[i];
    const bool vowel = isVowelPhone(phone);
    if (vowel && phone.size() == 3) phone.pop_back();
    const bool afterVowel = i > 0 && isVowelPhone(phones[i - 1]);
    const bool beforeVowel = i + 1 < phones.size() && isVowelPhone(phones[i + 1]);
    const bool reduced = vowel && stress[i] == '0';
    const char* symbol = nullptr;
    if (phone == "AH") {
      symbol = reduced ? "ax" : "ah";
    } else if (phone == "IH") {
      symbol = reduced ? "ix" : "ih";
    } else if (phone == "R") {
      // r colouring a vowel before a consonant or the end of the word
      symbol = afterVowel && !beforeVowel && phones[i - 1].rfind("ER", 0) != 0 ? "rx" : "r";
    } else if (phone == "N") {
      // Before a vowel, the spoken n ("ua": its murmur, then the release
      // at the alveolar locus) is told from m; elsewhere the plain n.
      symbol = beforeVowel ? "ua" : "n";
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
    Segment segment;
    segment.symbol = symbol;
    if (vowel) {
      // Longer before a voiced consonant, shorter before a voiceless one.
      size_t next = i + 1;
      if (next < phones.size() && (phones[next] == "R" || phones[next] == "L")) ++next;  // "card", "old"
      if (next < phones.size() && isVoicedConsonant(phones[next])) segment.context = 1;
      else if (next < phones.size() && !isVowelPhone(phones[next])) segment.context = -1;
      segment.stress = stress[i];
      segment.steps = vowelSteps(symbolIndex(segment.symbol), stress[i]);
    }
    segments.push_back(std::move(segment));
  }
  return true;
}

}  // namespace

bool phonesToSymbols(const std::vector<std::string>& phones, std::vector<std::string>& symbols,
                     std::string& error, bool weakForm, std::vector<char>* stresses) {
  std::vector<Segment> segments;
  if (!wordSegments(phones, segments, error, weakForm)) return false;
  for (const Segment& segment : segments) {
    std::string written = segment.symbol;
    if (segment.stress) {
      const int m = nearestMultiplier(symbolIndex(written), segment.steps * contextScale(segment.context), 1);
      if (m > 1) written = std::to_string(m) + written;
    }
    symbols.push_back(written);
    if (stresses) stresses->push_back(segment.stress);
  }
  return true;
}

std::string joinSymbols(const std::vector<std::string>& symbols) {
  std::string text;
  // Where each symbol's token (its digits, then its name) starts in `text`.
  std::vector<size_t> starts;
  std::vector<int> wanted;
  for (const std::string& symbol : symbols) {
    wanted.push_back(symbolIndex(symbol));
    // A new symbol can change the reading only of the tokens whose names it
    // may complete: symbols are at most three characters long, so of the
    // last three tokens at most. Only that tail is read again.
    const size_t first = starts.size() > 3 ? starts.size() - 3 : 0;
    const size_t from = starts.empty() ? 0 : starts[first];
    const std::vector<int> tailWanted(wanted.begin() + static_cast<std::ptrdiff_t>(first), wanted.end());
    starts.push_back(text.size());
    if (readSymbols(text.substr(from) + symbol) == tailWanted) {
      text += symbol;
    } else {
      text += "1";
      text += symbol;
    }
  }
  return text;
}

bool wordsToPhonemes(const std::string& words, const PronouncingDictionary& dictionary,
                     std::string& text, std::string& error) {
  std::vector<std::string> pieces;
  if (!wordsToPhonemePieces(words, dictionary, std::string::npos, pieces, error)) return false;
  text = pieces.front();
  return true;
}

namespace {

// A word of the utterance: how it joins the word before, its symbols.
struct SpokenWord {
  const char* joint = nullptr;  // kWordGap, kVowelOnset or none
  std::vector<Segment> segments;
};

// The utterance's lengths, finer than whole multiples of a symbol's rows:
// a vowel's inherent length scaled by its stress and by the consonant after
// it (as for lyrics, but rounded to thirds); a consonant next to another
// consonant of its word shortened, as in Klatt's duration rules ("cats",
// "spring").
constexpr double kClusterScale = 2.0 / 3.0;
// The spoken dh ("ia") a third longer than its rows: its frication is weak,
// and at the rows' length the release after it was mostly what was heard,
// as a d or a v.
constexpr const char* kSpokenDh = "ia";
constexpr double kSpokenDhScale = 4.0 / 3.0;

// Each symbol written with its multiplier, in units of 1 / `fine` of its
// rows for a text read at one block per step: `fine` is the number of
// blocks that a step of the table lasts at the speed asked for.
void writeLengths(const std::vector<SpokenWord>& words, int fine, std::vector<std::vector<std::string>>& written,
                  std::vector<std::string>& joints) {
  written.assign(words.size(), {});
  joints.assign(words.size(), {});
  for (size_t k = 0; k < words.size(); ++k) {
    const std::vector<Segment>& seg = words[k].segments;
    if (words[k].joint) joints[k] = std::to_string(fine) + words[k].joint;
    for (size_t i = 0; i < seg.size(); ++i) {
      const Segment& s = seg[i];
      int m = fine;
      if (s.stress) {
        m = nearestMultiplier(symbolIndex(s.symbol), s.steps * contextScale(s.context), fine);
      } else if ((i > 0 && !seg[i - 1].stress) || (i + 1 < seg.size() && !seg[i + 1].stress)) {
        m = std::max(1, static_cast<int>(fine * kClusterScale + 0.5));
      }
      if (s.symbol == kSpokenDh) m = static_cast<int>(m * kSpokenDhScale + 0.5);
      written[k].push_back(std::to_string(m) + s.symbol);
    }
  }
}

}  // namespace

bool wordsToPhonemePieces(const std::string& words, const PronouncingDictionary& dictionary,
                          size_t maxPieceLength, std::vector<std::string>& pieces, std::string& error,
                          std::vector<std::vector<int>>* accents, int stepBlocks) {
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
  std::vector<SpokenWord> spoken(list.size());
  std::string lastPhone;  // the previous word's last phone
  for (size_t k = 0; k < list.size(); ++k) {
    const std::string& w = list[k];
    auto found = dictionary.words.find(w);
    if (found == dictionary.words.end()) {
      error = "unknown word \"" + w + "\": it is not in the pronouncing dictionary";
      return false;
    }
    // A function word at the end keeps its strong form ("what is it for").
    const bool weak = kWeakForms.count(w) > 0 && k + 1 < list.size();
    if (!wordSegments(found->second, spoken[k].segments, error, weak)) {
      error = "word \"" + w + "\": " + error;
      return false;
    }
    if (k > 0 && endsInStop(lastPhone)) {
      spoken[k].joint = kWordGap;
    } else if (k > 0 && isVowelPhone(found->second.front())) {
      spoken[k].joint = kVowelOnset;
    }
    lastPhone = found->second.back();
  }
  std::vector<std::vector<std::string>> written;
  std::vector<std::string> joints;
  writeLengths(spoken, stepBlocks < 1 ? 1 : stepBlocks, written, joints);

  pieces.clear();
  if (accents) accents->assign(1, {});
  std::vector<std::string> piece;  // symbols of the piece being filled
  size_t pieceLength = 0;          // its text's length at most
  for (size_t k = 0; k < spoken.size(); ++k) {
    // Each symbol takes its multiplier and name.
    size_t length = 0;
    for (const std::string& symbol : written[k]) length += symbol.size();
    if (!piece.empty()) {
      if (pieceLength + joints[k].size() + length > maxPieceLength) {
        pieces.push_back(joinSymbols(piece));
        piece.clear();
        pieceLength = 0;
        if (accents) accents->emplace_back();
      } else if (!joints[k].empty()) {
        piece.push_back(joints[k]);
        pieceLength += joints[k].size();
      }
    }
    for (size_t i = 0; accents && i < written[k].size(); ++i) {
      if (spoken[k].segments[i].stress == '1') accents->back().push_back(static_cast<int>(piece.size() + i));
    }
    piece.insert(piece.end(), written[k].begin(), written[k].end());
    pieceLength += length;
  }
  pieces.push_back(joinSymbols(piece));
  return true;
}

}  // namespace orvo::tool
