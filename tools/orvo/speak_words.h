// Plain English words to phoneme texts for the speech synthesizer, through a
// pronouncing dictionary in the CMU format ("WORD  PH1 PH2 ..." per line,
// stress digits on vowels, alternatives as "WORD(2)").
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

namespace orvo::tool {

// Where Debian's pocketsphinx-en-us package puts the dictionary.
inline constexpr const char* kDefaultPronouncingDictionary =
    "/usr/share/pocketsphinx/model/en-us/cmudict-en-us.dict";

struct PronouncingDictionary {
  // Lower-case word -> its first pronunciation, as dictionary phones.
  std::unordered_map<std::string, std::vector<std::string>> words;
};

// False with `error` naming the file and the fault.
bool loadPronouncingDictionary(const std::string& path, PronouncingDictionary& dictionary,
                               std::string& error);

// The symbols of one pronunciation, in order (e.g. "h", "ax", "l", "ow").
// Vowels marked unstressed (AH0), or without marks the last AH or IH of a
// longer word, or every AH of a weak form ("the"), take the reduced symbol.
// Vowel lengths follow the vowel, its stress and the consonant after it.
// False with `error` naming the first phone that has no symbol.
// With `stresses`, one entry per symbol: '1', '2' or '0' for a vowel's
// stress, 0 for a consonant.
bool phonesToSymbols(const std::vector<std::string>& phones, std::vector<std::string>& symbols,
                     std::string& error, bool weakForm = false, std::vector<char>* stresses = nullptr);

// Joins symbols into a text that the sequencer reads back as exactly those
// symbols: where two neighbours would read as another symbol ("n" "g" as
// "ng"), a "1" (multiplier one) keeps them apart.
std::string joinSymbols(const std::vector<std::string>& symbols);

// Words separated by blanks and punctuation -> one phoneme text, the words
// run on as in connected speech, a word that starts with a vowel after a
// brief glottal closure ("q"). Function words ("to", "and", "can") are
// spoken in their weak forms, unstressed and short, except as the last
// word ("what is it for"). Every symbol is written with its multiplier
// (kWordsTextSpeed below): a vowel's length by stress and the consonant
// after it, in thirds of its rows; a consonant next to another of its word
// shorter; the spoken dh longer. False with `error` naming the first unknown
// word.
bool wordsToPhonemes(const std::string& words, const PronouncingDictionary& dictionary,
                     std::string& text, std::string& error);

// Texts of words are read at one control block per step: their multipliers
// count in blocks, `stepBlocks` to a step of the table (the speed a phoneme
// text would be spoken at), so that a length need not be a whole multiple
// of a symbol's rows at that speed (3 is `orvo speak`'s default).
inline constexpr int kWordsTextSpeed = 1;

// The same as consecutive texts of at most `maxPieceLength` characters each,
// split between words, for input longer than one speech text can hold.
// With `accents`, for each piece the tokens (in reading order) that are
// vowels with the primary stress. Linear in the length of `words`.
bool wordsToPhonemePieces(const std::string& words, const PronouncingDictionary& dictionary,
                          size_t maxPieceLength, std::vector<std::string>& pieces, std::string& error,
                          std::vector<std::vector<int>>* accents = nullptr, int stepBlocks = 3);

}  // namespace orvo::tool
