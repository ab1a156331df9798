// The 'speak' subcommand: renders a phoneme text (or, with --words, plain
// English words through the pronouncing dictionary) on the speech channel
// into a WAV file.
#include <iostream>

#include "orvo/commands.h"
#include "orvo/speak_render.h"
#include "orvo/build_tune.h"
#include "orvo/speak_words.h"

namespace orvo::tool {

namespace {

// The command-line parser writes straight into these fields, so their initial values are the
// defaults the help shows and the values used when an option is left out.
struct SpeakOptions {
  std::string text;
  std::string output;
  SpeakSettings settings;
  bool words = false;
  bool show = false;
  std::string dictionary = kDefaultPronouncingDictionary;
};

int runSpeak(const SpeakOptions& o) {
  // A copy, because the --words branch replaces the speed while the parsed options stay as given.
  SpeakSettings settings = o.settings;
  std::vector<std::string> texts;
  // Stays empty for a phoneme text, which is why --contour finds no stressed vowels to raise
  // there.
  std::vector<std::vector<int>> accents;
  std::string error;
  if (o.words) {
    PronouncingDictionary dictionary;
    // The || stops at the first failure, so `error` tells of the dictionary if it did not load and
    // of the words otherwise. The speed the user asked for goes in here and must be read before it
    // is overwritten below; in the other order --speed would have no effect on words.
    if (!loadPronouncingDictionary(o.dictionary, dictionary, error) ||
        !wordsToPhonemePieces(o.text, dictionary, kSpeakPieceLength, texts, error, &accents, settings.speed)) {
      std::cerr << "orvo speak: " << error << "\n";
      return 1;
    }
    // The texts carry the speed in their multipliers, block by block.
    settings.speed = kWordsTextSpeed;
  } else {
    // A letter that starts no symbol would play as a pause: refused, as the build does.
    std::vector<std::string> faults;
    // Only the first fault is printed, even when the check finds several.
    checkSpeechTexts({o.text}, "TEXT", faults);
    if (!faults.empty()) {
      std::cerr << "orvo speak: " << faults.front() << "\n";
      return 1;
    }
    texts.push_back(o.text);
  }
  if (o.show) {
    // With --words there can be several pieces, one per line. They are printed before rendering,
    // so they appear even if the WAV file then cannot be written.
    for (const std::string& text : texts) std::cout << text << "\n";
  }
  if (!speakToWav(texts, settings, o.output, error, {o.words ? o.dictionary : std::string()}, accents)) {
    std::cerr << "orvo speak: " << error << "\n";
    return 1;
  }
  return 0;
}

}  // namespace

void registerSpeak(CLI::App& app, int& exitCode) {
  // Parsing happens after this function has returned, and the options added below keep references
  // to these fields. The callback's copy of the shared pointer keeps them alive until then.
  auto options = std::make_shared<SpeakOptions>();
  auto* cmd = app.add_subcommand("speak", "Render a phoneme text (or English words) as speech into a WAV file");
  cmd->add_option("TEXT", options->text, "phoneme text, e.g. \"h ax l ow\"; with --words, English words")
      ->required();
  cmd->add_option("-o,--output", options->output, "WAV file to write")->required();
  cmd->add_option("--note", options->settings.note, "carrier note, 0..127 (60 is about 131 Hz)")
      ->check(CLI::Range(0, 127))
      ->capture_default_str();
  cmd->add_option("--speed", options->settings.speed, "control blocks per step, 0..64 (0 acts as 1)")
      ->check(CLI::Range(0, 64))
      ->capture_default_str();
  cmd->add_flag("--contour", options->settings.contour,
                "a pitch contour: declination, stressed vowels higher, a final fall (with --words; "
                "a phoneme text gets no accents)");
  cmd->add_flag("--words", options->words, "TEXT is English words, looked up in the pronouncing dictionary");
  cmd->add_flag("--show", options->show, "print the phoneme text that is spoken");
  cmd->add_option("--dict", options->dictionary, "pronouncing dictionary in the CMU format")
      ->capture_default_str();
  // Runs during app.parse(), once the options are filled in. `exitCode` is held by reference, so
  // the caller's variable must outlive the parse.
  cmd->callback([options, &exitCode] { exitCode = runSpeak(*options); });
}

}  // namespace orvo::tool
