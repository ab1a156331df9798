// Placeholder: filled in with the output stream.
#include "audio/audio_stream.h"
