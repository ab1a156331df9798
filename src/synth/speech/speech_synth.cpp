// Placeholder: filled in with the speech synthesizer.
#include "synth/speech/speech_synth.h"
namespace orvo {
void setSampleRate(SpeechSynth&, uint32_t) {}
void init(SpeechSynth&) {}
void setTexts(SpeechSynth&, const char* const*) {}
void controller(SpeechSynth&, int, int) {}
void noteOn(SpeechSynth&) {}
void noteOff(SpeechSynth&) {}
void tick(SpeechSynth&) {}
void render(SpeechSynth&, float*, int) {}
}  // namespace orvo
