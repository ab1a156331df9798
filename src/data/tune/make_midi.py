#!/usr/bin/env python3
"""Turns score.py into tune.mid and the speech texts of TUNE.toml.

    python3 make_midi.py            # writes tune.mid, updates TUNE.toml's speech texts

Only the standard library: the MIDI writer is below. Engine channel n is
MIDI channel n + 1; channel 16 (engine 15) sings. Each sung line is its own
speech text, selected with controller 4 at the line's first note; the texts
hold for every note-on ("!") and note-off ("_") so that the words follow the
notes.
"""
import os
import re
import struct
from fractions import Fraction

import score

HERE = os.path.dirname(os.path.abspath(__file__))
TICKS = 96                      # per beat
BAR = TICKS * score.BEATS_PER_BAR
VOICE_GAP = TICKS // 8          # between two sung notes: the text reaches its next "!"
VOICE_SLACK = 1.4               # a phrase must fit its note with this much to spare
SAMPLES_PER_STEP = 3 * 128      # the speech sequencer's default speed, at 44,100 Hz

CHANNEL = {"kick": 0, "pad": 1, "hats": 2, "bass": 3, "snare": 4, "strings": 5, "lead": 6, "bell": 7,
           "arp": 8, "aux": 9, "ring": 10, "pluck": 11, "wind": 12, "voice": 15}
DRUM_NOTE = {"kick": 36, "snare": 38, "hats": 42}

# The parameter rows each symbol plays, and where their durations are kept.
SYMBOL_ROWS = {"sil": [50], "ng": [38], "th": [57], "sh": [55], "dh": [12, 51, 13], "zh": [67, 51, 67],
               "ch": [9, 10], "ih": [25], "eh": [16], "ae": [1], "ah": [60], "oh": [39], "uh": [42], "ax": [0],
               "iy": [17], "er": [19], "aa": [4], "ao": [5], "uw": [61], "ey": [2, 25], "ay": [28, 25],
               "oy": [41, 25], "aw": [45, 46], "ow": [40, 46], "ia": [26, 27], "ea": [3, 27], "ua": [43, 27],
               "ll": [35], "wh": [63], "ix": [0], "el": [34], "rx": [53], "h": [24], "p": [47, 48, 49],
               "t": [56, 58, 59], "k": [31, 32, 33], "b": [6, 7, 8], "d": [11, 14, 15], "g": [21, 22, 23],
               "m": [36], "n": [37], "f": [20], "s": [54], "v": [62, 51, 62], "z": [66, 51, 68], "l": [34],
               "r": [52], "w": [63], "q": [51], "y": [65], "j": [29, 30, 51, 30], " ": [18]}
PHONEME_TABLE = os.path.join(HERE, "..", "..", "..", "tools", "speech", "phonemes.tsv")


def row_steps():
    steps = {}
    with open(PHONEME_TABLE, encoding="utf-8") as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            cells = line.rstrip("\n").split("\t")
            steps[int(cells[0])] = int(cells[19])  # DUR
    return steps


def spoken_ticks(phrase, steps):
    """Ticks from a phrase's note-on to its hold ("_"), the closing pause
    included, at the default speed."""
    symbols = read_symbols(phrase + " ")
    samples = sum(steps[r] for s in symbols for r in SYMBOL_ROWS[s]) * SAMPLES_PER_STEP
    return samples / 44100 * score.TEMPO_BPM / 60 * TICKS


# Phoneme symbols in the order the speech sequencer matches them.
SYMBOLS = ["sil", "ng", "th", "sh", "dh", "zh", "ch", "ih", "eh", "ae", "ah", "oh", "uh", "ax", "iy", "er",
           "aa", "ao", "uw", "ey", "ay", "oy", "aw", "ow", "ia", "ea", "ua", "ll", "wh", "ix", "el", "rx",
           "h", "p", "t", "k", "b", "d", "g", "m", "n", "f", "s", "v", "z", "l", "r", "w", "q", "y", "j"]


def pitch(name):
    m = re.fullmatch(r"([a-g])([#b]?)(-?\d)", name)
    if not m:
        raise SystemExit(f"score: bad pitch {name!r}")
    base = {"c": 0, "d": 2, "e": 4, "f": 5, "g": 7, "a": 9, "b": 11}[m.group(1)]
    base += {"#": 1, "b": -1, "": 0}[m.group(2)]
    return 12 * (int(m.group(3)) + 1) + base


def melody(text):
    """[(pitch or None, start tick, length ticks)] from "p:beats" tokens."""
    notes, t, bar_start = [], 0, 0
    for token in text.split():
        if token == "|":
            if t - bar_start != BAR:
                raise SystemExit(f"score: a bar of {Fraction(t - bar_start, TICKS)} beats in {text!r}")
            bar_start = t
            continue
        name, beats = token.split(":")
        length = int(Fraction(beats) * TICKS)
        notes.append((None if name == "r" else pitch(name), t, length))
        t += length
    return notes, t


def read_symbols(text):
    """The symbols the sequencer reads from a text (digits and holds skipped)."""
    out, i = [], 0
    while i < len(text):
        if text[i] in "!_0123456789":
            i += 1
            continue
        for s in SYMBOLS:
            if text[i:i + len(s)].lower() == s:
                out.append(s)
                i += len(s)
                break
        else:
            out.append(" ")
            i += 1
    return out


def line_text(phrases):
    """One sung line: each phrase runs at the sequencer's pace from its
    note-on, a pause row silences it, and the pause is held until the
    note-off ("_"); then the text waits for the next note-on ("!"). The line
    is selected at its first note-on, so its text starts right away."""
    for phrase in phrases:
        if any(c in phrase for c in "!_ ") or " " in read_symbols(phrase):
            raise SystemExit(f"score: phrase {phrase!r} is not phoneme symbols alone")
    return "".join(p + " _!" for p in phrases)


class Song:
    def __init__(self):
        self.events = []  # (tick, order, channel, bytes)
        self.order = 0

    def add(self, tick, channel, data):
        self.events.append((tick, self.order, channel, bytes(data)))
        self.order += 1

    def note(self, channel, key, start, length, velocity=100):
        if not 0 <= key <= 127:
            raise SystemExit(f"score: note {key} out of range")
        self.add(start, channel, [0x90 | channel, key, velocity])
        self.add(start + max(1, length), channel, [0x80 | channel, key, 0])

    def controller(self, channel, number, value, tick):
        self.add(tick, channel, [0xB0 | channel, number, value])


def degree_note(chord, degree):
    tones = [pitch(n) for n in score.CHORDS[chord]]
    return {"1": tones[0], "3": tones[1], "5": tones[2], "8": tones[0] + 12}[degree]


def steps(pattern):
    return pattern.split() if " " in pattern else list(pattern)


def render(song):
    durations = row_steps()
    texts = ["!"]  # text 0: wait for the first sung note
    line_index = {}
    for name in score.VOICE_LINES:
        line_index[name] = len(texts)
        texts.append(line_text(score.VOICE_LINES[name][1]))

    bar0 = 0
    for section, chord_text, parts in score.SECTIONS:
        chords = chord_text.split()
        for entry in parts:
            label, _, from_bar = entry.partition("@")
            from_bar = int(from_bar or 0)
            part, _, variant = label.partition(":")
            ch = CHANNEL[part]
            for b in range(from_bar, len(chords)):
                chord = chords[b]
                t0 = (bar0 + b) * BAR
                last = variant == "last" and b == len(chords) - 1
                if part in ("kick", "snare", "hats", "ring"):
                    pattern = score.DRUMS[label if label in score.DRUMS else part]
                    step = BAR // len(pattern)
                    tones = [degree_note(chord, d) + 36 for d in "1358"]
                    for i, c in enumerate(pattern):
                        if c in "xX":
                            key = tones[i % 4] if part == "ring" else DRUM_NOTE[part]
                            song.note(ch, key, t0 + i * step, step // 2, 120 if c == "X" else 90)
                elif part in ("bass", "arp", "bell", "pluck"):
                    pattern = {"bass": score.BASS.get(label, score.BASS["bass"]), "arp": score.ARP,
                               "bell": score.BELL, "pluck": score.PLUCK}[part]
                    shift = {"bass": -12, "arp": 24, "bell": 24, "pluck": 24}[part]
                    cells = steps(pattern)
                    step = BAR // len(cells)
                    for i, c in enumerate(cells):
                        if c in ".-":
                            continue
                        length = step
                        while i + length // step < len(cells) and cells[i + length // step] == "-":
                            length += step
                        song.note(ch, degree_note(chord, c) + shift, t0 + i * step, length * 7 // 8,
                                  100 if i % 4 == 0 else 84)
                elif part in ("pad", "strings"):
                    shift = 12 if part == "pad" else 24
                    length = BAR * (3 if last else 1) - 4
                    for n in score.CHORDS[chord]:
                        song.note(ch, pitch(n) + shift, t0, length, 76)
                elif part == "aux":
                    if b % 2 == 0:
                        song.note(ch, degree_note(chord, "1") + 36, t0, 2 * BAR - 8, 90)
                elif part == "wind":
                    if b % 4 == 0:
                        song.note(ch, degree_note(chord, "1") + 24, t0, 4 * BAR - 8, 100)
                elif part == "lead":
                    if b % 8 == 0:
                        notes, _ = melody(score.LEAD)
                        for key, start, length in notes:
                            if key is not None:
                                song.note(ch, key, t0 + start, length - 6, 100)
                elif part == "voice":
                    slots = score.VOICE[label]
                    if b % 2 == 0 and b // 2 < len(slots) and slots[b // 2]:
                        name = slots[b // 2]
                        song.controller(ch, 4, line_index[name], t0)
                        line_melody, phrases = score.VOICE_LINES[name]
                        notes, length = melody(line_melody)
                        sung = [(key, start, ticks) for key, start, ticks in notes if key is not None]
                        if len(sung) != len(phrases):
                            raise SystemExit(f"score: line {name!r} has {len(sung)} notes for {len(phrases)} phrases")
                        for phrase, (key, start, ticks) in zip(phrases, sung):
                            held = ticks - VOICE_GAP
                            needed = spoken_ticks(phrase, durations)
                            if needed * VOICE_SLACK > held:
                                raise SystemExit(f"score: {phrase!r} needs {needed * VOICE_SLACK:.0f} ticks "
                                                 f"with room to spare, its note has {held}")
                            song.note(ch, key, t0 + start, held, 120)
                        if length != 2 * BAR:
                            raise SystemExit(f"score: line {name!r} lasts {Fraction(length, TICKS)} beats, not 8")
                else:
                    raise SystemExit(f"score: unknown part {part!r}")
        bar0 += len(chords)
    return texts


def write_midi(song, path):
    # One track per channel after a tempo track; at one tick note-offs go
    # before note-ons so that repeated notes retrigger.
    def vlq(n):
        out = [n & 0x7F]
        n >>= 7
        while n:
            out.append(0x80 | (n & 0x7F))
            n >>= 7
        return bytes(reversed(out))

    def chunk(events):
        body, last = b"", 0
        for tick, data in events:
            body += vlq(tick - last) + data
            last = tick
        body += b"\x00\xff\x2f\x00"
        return b"MTrk" + struct.pack(">I", len(body)) + body

    tempo = 60_000_000 // score.TEMPO_BPM
    tracks = [chunk([(0, b"\xff\x03\x11Numbers and Light"),
                     (0, b"\xff\x51\x03" + tempo.to_bytes(3, "big")),
                     (0, b"\xff\x58\x04\x04\x02\x18\x08")])]
    for ch in sorted({e[2] for e in song.events}):
        mine = [e for e in song.events if e[2] == ch]
        mine.sort(key=lambda e: (e[0], 0 if e[3][0] & 0xF0 == 0xB0 else 1 if e[3][0] & 0xF0 == 0x80 else 2, e[1]))
        tracks.append(chunk([(e[0], e[3]) for e in mine]))
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 1, len(tracks), TICKS) + b"".join(tracks))


def update_bank(texts, path):
    with open(path, encoding="utf-8") as f:
        bank = f.read()
    block = "speech = [  # made by make_midi.py from score.py\n" + \
        "".join(f'  "{t}",\n' for t in texts) + "]\n"
    new, n = re.subn(r"speech = \[  # made by make_midi.py.*?\n\]\n", lambda m: block, bank, flags=re.S)
    if n != 1:
        raise SystemExit(f"{path}: no speech block to update")
    if new != bank:
        with open(path, "w", encoding="utf-8") as f:
            f.write(new)


def main():
    song = Song()
    texts = render(song)
    write_midi(song, os.path.join(HERE, "tune.mid"))
    update_bank(texts, os.path.join(HERE, "TUNE.toml"))
    end = max(e[0] for e in song.events)
    print(f"tune.mid: {len(song.events)} events, {end / TICKS * 60 / score.TEMPO_BPM:.1f} s; "
          f"{len(texts)} speech texts")


if __name__ == "__main__":
    main()
