// Speaking a phoneme text: a module that plays it once on channel 15 through
// a bright TriSaw carrier held for the text's length (on its note, or
// following the text's pitch contour, speak_contour.h, through controller
// 1), rendered by the tune player, and the WAV file written from it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvo::tool {

inline constexpr int kSpeakDefaultNote = 60;   // about 131 Hz
inline constexpr int kSpeakDefaultSpeed = 3;   // control blocks per step
inline constexpr double kSpeakTailSeconds = 0.2;
// Longest text one speech module carries: the speech block (at most 8191
// bytes) holds its count, one offset, the text with " !" and its NUL.
inline constexpr size_t kSpeakTextLimit = 8191 - 8 - 3;
// Longer input is spoken as texts of at most this length, one after another.
inline constexpr size_t kSpeakPieceLength = 2000;

struct SpeakSettings {
  int note = kSpeakDefaultNote;
  int speed = kSpeakDefaultSpeed;
  // Declination and accents on the carrier. Off by default: on the
  // development list the recogniser understood the flat voice a little
  // better (closed grammar 90.5 against 89.8..90.5 %, language model 32.3
  // against 28.9..30.9 % over four contours).
  bool contour = false;
};

// Control blocks from the start until the text has been spoken once.
uint32_t speechBlocks(const std::string& text, int speed);

// Module bytes and the number of frames to render. `accents` lists the
// tokens of `text` (in reading order) that are stressed vowels. False with
// `error` when the text cannot be carried (holds, or too long for the speech block).
bool speakModule(const std::string& text, const SpeakSettings& settings, std::vector<uint8_t>& module,
                 uint32_t& frames, std::string& error, const std::vector<int>& accents = {});

// Renders `frames` interleaved stereo frames of the module at 44,100 Hz.
bool renderModule(const std::vector<uint8_t>& module, uint32_t frames, std::vector<float>& stereo,
                  std::string& error);

// Speaks the texts one after another (each its own module, carrier note
// and tail, with the accents of the same index if given) into one 16-bit
// stereo WAV, holding one text's audio at a time; written atomically and
// never over one of `inputs`.
bool speakToWav(const std::vector<std::string>& texts, const SpeakSettings& settings, const std::string& path,
                std::string& error, const std::vector<std::string>& inputs = {},
                const std::vector<std::vector<int>>& accents = {});

// 16-bit stereo WAV, written atomically and never over one of `inputs`.
// False with `error` naming the file.
bool writeWav(const std::string& path, const std::vector<float>& stereo, int32_t sampleRate,
              std::string& error, const std::vector<std::string>& inputs = {});

}  // namespace orvo::tool
