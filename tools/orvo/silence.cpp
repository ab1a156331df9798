/*
 * Merges solo and mute flags into one set of silenced channels, and edits a module image in place
 * so that their notes carry velocity 0.
 */
#include "orvo/silence.h"

#include "format/layout.h"
#include "player/tune_player.h"

namespace orvo::tool {

void silenceChannels(std::vector<uint8_t>& bytes, const bool silenced[kChannelCount]) {
  TuneModule view{};
  // An image that does not parse is left as it was.
  if (!parse(view, bytes.data())) return;
  for (int c = 0; c < kChannelCount; ++c) {
    const uint32_t notes = view.channels[c].counts[kNoteList];
    if (!silenced[c] || notes == 0) continue;
    // The note list's velocity plane: every note of the channel becomes a note-off.
    const size_t start =
        static_cast<size_t>(view.channels[c].lists[kNoteList] - bytes.data() + valuePlaneOffset(notes, 1));
    for (uint32_t i = 0; i < notes; ++i) bytes[start + i] = 0;
  }
}

void silencedChannels(const bool solo[kChannelCount], const bool mute[kChannelCount], bool silenced[kChannelCount]) {
  bool anySolo = false;
  for (int c = 0; c < kChannelCount; ++c) anySolo = anySolo || solo[c];
  // Mute wins over solo: a lone solo channel that is also muted leaves every channel silenced.
  for (int c = 0; c < kChannelCount; ++c) silenced[c] = (anySolo && !solo[c]) || mute[c];
}

}  // namespace orvo::tool
