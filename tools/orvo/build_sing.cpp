/*
 * Collects lyric events and the singer's note-ons, gives each note its text, has the speller turn
 * the syllables into phonemes, then packs these into speech texts and the records that select
 * them. Matching runs on file ticks, the records carry module ticks, so both must be set in the
 * events beforehand, and the events must be in time order. Without lyrics or notes the tune stays
 * untouched and the result is empty.
 */
#include "orvo/build_sing.h"

#include "format/layout.h"

namespace orvo::tool {

std::vector<TuneRecord> singLyrics(const std::vector<Placed>& events, const FileClock& clock, uint64_t fileEnd,
                                   int singer, const LyricSpeller& speller, Tune& tune, const std::string& midiName,
                                   std::vector<std::string>& warnings) {
  std::vector<TuneRecord> lyricSelects;
  std::vector<const Placed*> lyrics;
  bool karaoke = false;
  for (const Placed& p : events)
    if (p.event->kind == SmfEvent::Kind::OtherMeta) {
      if (p.event->status == 0x05) lyrics.push_back(&p);
      karaoke |= p.event->status == 0x01 && p.event->text.rfind("@K", 0) == 0;
    }
  // Plain text events count only when the file has no lyric event at all and some text begins with
  // "@K".
  if (lyrics.empty() && karaoke)
    for (const Placed& p : events)
      if (p.event->kind == SmfEvent::Kind::OtherMeta && p.event->status == 0x01 && !p.event->text.empty() &&
          p.event->text[0] != '@')
        lyrics.push_back(&p);
  std::vector<SungNote> sung;
  std::vector<const Placed*> sungAt;
  for (const Placed& p : events) {
    const SmfEvent& e = *p.event;
    if (e.kind != SmfEvent::Kind::Channel || (e.status & 0xF0) != 0x90 || e.data2 == 0 ||
        (e.status & 15) != singer)
      continue;
    if (!sung.empty() && sungAt.back()->fileTick == p.fileTick) continue;  // a chord sings once
    SungNote n;
    n.frame = clock.frame(p.fileTick);
    if (!sung.empty()) sung.back().nextFrame = n.frame;
    sung.push_back(n);
    sungAt.push_back(&p);
  }
  // The speller cuts phonemes to the span up to nextFrame, so the last note needs an end too.
  if (!sung.empty()) sung.back().nextFrame = clock.frame(fileEnd);
  size_t next = 0;
  // The index stays on its note, so syllables add up: with notes at 0 and 480, lyrics at 240 and
  // 480 both land on the second.
  for (const Placed* l : lyrics) {  // each on the first note at or after it
    while (next < sung.size() && sungAt[next]->fileTick < l->fileTick) ++next;
    if (next == sung.size()) break;
    sung[next].syllable += l->event->text;
  }
  if (!lyrics.empty() && !sung.empty()) {
    speller(sung, warnings);
    std::vector<std::string> texts = {"!"};
    size_t blockBytes = 4 + 4 + 2;  // the count, and text 0 with its offset and end byte
    for (size_t i = 0; i < sung.size(); ++i) {
      // A note without phonemes still adds its "!", which keeps the text in step with the
      // note-ons.
      const std::string piece = sung[i].phonemes + "!";
      // Text 0 is never extended. A 250-byte text and a 6-byte piece make 256, so a new text
      // starts, costing 6 + 5 bytes.
      const bool fresh = texts.size() == 1 || texts.back().size() + piece.size() > 255;
      const size_t cost = piece.size() + (fresh ? 4 + 1 : 0);
      // Selecting values stop at 62, since 63 is the base of the speed values.
      if (blockBytes + cost > kMaxSpeechBlockBytes || (fresh && texts.size() == 63)) {
        warnings.push_back(midiName + ": the lyrics from " + secondsText(clock.seconds(sungAt[i]->fileTick)) +
                           " on do not fit the speech texts a module holds; they are not sung");
        TuneRecord park;  // text 0: waits without a word
        park.time = static_cast<uint32_t>(sungAt[i]->tick);
        lyricSelects.push_back(park);
        break;
      }
      blockBytes += cost;
      if (fresh) {
        texts.emplace_back();
        TuneRecord select;
        select.time = static_cast<uint32_t>(sungAt[i]->tick);
        select.track = sungAt[i]->track;
        select.value[0] = static_cast<uint8_t>(texts.size() - 1);
        if (texts.size() == 2) {  // the speed first
          TuneRecord speed = select;
          speed.value[0] = static_cast<uint8_t>(63 + kLyricSpeed);
          lyricSelects.push_back(speed);
        }
        lyricSelects.push_back(select);
      }
      texts.back() += piece;
    }
    tune.speechTexts = texts;
  }
  return lyricSelects;
}

}  // namespace orvo::tool
