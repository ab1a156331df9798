# "Numbers and Light" -- orvo's own tune. The score, as plain data; make_midi.py
# turns it into tune.mid (and the speech texts of TUNE.toml).
#
# Notation
#   melodies:  "pitch:beats" tokens, "r:beats" is a rest, "|" marks bars
#              (checked: every bar holds four beats). Beats may be fractions
#              like 1/2 or 3/4.
#   patterns:  one character per step; "x" a hit, "X" an accent, "." nothing.
#   degrees:   bass and arpeggio patterns name chord tones: 1 root, 3 third,
#              5 fifth, 8 octave, "-" tie, "." rest.
#   lyrics:    a melody of "pitch:beats" notes and rests, and one phrase
#              of phoneme symbols of the speech synthesizer per note.

TEMPO_BPM = 100
BEATS_PER_BAR = 4

CHORDS = {
    "Am": ["a2", "c3", "e3"], "F": ["f2", "a2", "c3"], "C": ["c3", "e3", "g3"],
    "G": ["g2", "b2", "d3"], "Dm": ["d3", "f3", "a3"], "E": ["e2", "g#2", "b2"],
}

VERSE = "Am F C G Am F C G"
CHORUS = "F G Am Am F G C E"
BREAK = "Dm Am Dm E Dm Am F E"

# Sections: name, chords (one per bar), and which parts play.
SECTIONS = [
    ("intro", "Am F C G Am F C G", ["pad", "wind", "bell", "aux@4"]),
    ("verse1", VERSE + " " + VERSE, ["pad", "kick", "hats", "bass", "pluck", "voice:verse", "wind@8"]),
    ("chorus1", CHORUS + " " + CHORUS,
     ["pad", "strings", "kick:four", "snare", "hats:busy", "bass", "lead", "arp", "voice:chorus", "bell@8"]),
    ("break", BREAK, ["pad", "aux", "ring", "bell", "wind", "bass:long"]),
    ("verse2", VERSE, ["pad", "kick", "hats", "bass", "pluck", "arp", "voice:verse2"]),
    ("chorus2", CHORUS + " " + CHORUS,
     ["pad", "strings", "kick:four", "snare", "hats:busy", "bass", "lead", "arp", "voice:chorus", "bell",
      "ring@8", "aux@8"]),
    ("outro", "F G Am Am", ["pad:last", "strings:last", "bell", "wind", "aux"]),
]

DRUMS = {
    "kick":      "x.......x.x.....",
    "kick:four": "x...x...x...x..x",
    "snare":     "....X.......X..x",
    "hats":      "..x...x...x...x.",
    "hats:busy": "x.x.X.x.x.x.X.xx",
    "ring":      "x..x..x...x.x...",
}

BASS = {
    "bass":      "1 . 1 1 . 1 5 8",   # eighth notes
    "bass:long": "1 - - - - - - -",
}
ARP = "1 3 5 8 5 3 1 3 5 8 5 3 8 5 3 5"   # sixteenths, two octaves up
BELL = "8 . 5 . 3 . 5 ."                   # eighths, three octaves up
PLUCK = ". 3 . 5 . 3 . 8"                  # eighths, stabs on the off-beats

# The lead's chorus melody (eight bars, played twice per chorus).
LEAD = ("c6:1 a5:1/2 g5:1/2 f5:1 e5:1 | d5:2 e5:1 g5:1 | a5:3 e5:1 | a5:4 | "
        "c6:1 a5:1/2 g5:1/2 f5:1 a5:1 | b5:2 d6:1 b5:1 | c6:3 g5:1 | g#5:2 b5:2")

# Sung lines, two bars each. A line is spoken as connected speech on one held
# note (or a short phrase per note): its words run at the speech sequencer's
# own pace, joined by a brief glottal closure "q", and after the last sound
# the singer falls silent until the note-off. Each phrase is the phoneme
# text `orvo speak --words --show` gave for its words (the pronouncing
# dictionary's phones on the synthesizer's symbols), so that the line sounds
# as the plain words did; only "your" keeps the strong form it had before
# the conversion gave function words their weak forms ("yaorx" sings as
# well, check_voice.py gives the same figures, so the tune stays as it is).
# The conversion now speaks dh, w and an n before a vowel through rows kept
# for speech ("ia", "oh", "ua"); the singer keeps "dh", "w" and "n", the
# rows it was measured with.
# "melody" gives one "pitch:beats" note per phrase, rests "r:beats" between.
VOICE_LINES = {
    "one two three four": ("e4:5/2 r:11/2", ["w3ahnt3uwthriyf3aorx"]),
    "open the door": ("c4:2 r:6", ["2owpaxndhaxd3aorx"]),
    "we need more light": ("e4:5/2 r:11/2", ["wiyniydm3aorxl2ayt"]),
    "turn on the light": ("a3:5/2 r:11/2", ["t3ernqaandhaxl2ayt"]),
    "we are the numbers": ("a3:5/2 r:11/2", ["wiyqaarxdhaxn3ahmberz"]),
    "we are the light": ("e4:2 r:6", ["wiyqaarxdhaxl2ayt"]),
    "one more time": ("c4:2 r:6", ["w3ahnm3aorxt2aym"]),
    "open your eyes": ("e4:2 r:6", ["2owpaxny3aorxq2ayz"]),
}

# Which lines a section sings: a line every other two bars in the verses,
# back to back in the choruses.
VOICE = {
    "voice:verse": ["one two three four", None, "open the door", None,
                    "we need more light", None, "turn on the light", None],
    "voice:verse2": ["we need more light", None, "turn on the light", None],
    "voice:chorus": ["we are the numbers", "we are the light", "one more time", "open your eyes"] * 2,
}
