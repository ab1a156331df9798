#!/usr/bin/env python3
"""How well a speech recogniser understands the singer of the tune.

Renders channel 15 alone (`orvo render --solo 15`), cuts out every sung line,
and measures each the way tools/speech/measure_intelligibility.py measures
its word lists: brought to the same speech level, padded, given the same
seeded noise floor (seeded by the line's name and its place in the tune),
and decoded with pocketsphinx's en-us model, once against a closed grammar
that loops over that line's own words and once with the full en-us language
model. Prints what was heard per line, the word accuracy of both, and the
substitutions, deletions and insertions.

    python3 check_voice.py ORVO [MODULE]

Needs sox, pocketsphinx and pocketsphinx-en-us.
"""
import os
import subprocess
import sys
import tempfile

import make_midi
import score

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tools", "speech"))
import measure_intelligibility as measure  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TAIL_SECONDS = 0.2  # after a line's last note-off: the carrier's release


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    orvo = sys.argv[1]
    module = sys.argv[2] if len(sys.argv) > 2 else os.path.join(HERE, "tune.orvo")
    song = make_midi.Song()
    make_midi.render(song)
    names = list(score.VOICE_LINES)
    lines = sorted((tick, names[data[2] - 1]) for tick, _, ch, data in song.events
                   if ch == 15 and data[0] & 0xF0 == 0xB0 and data[1] == 4)
    # A line's cut ends shortly after its last note-off: what follows is the
    # carrier's release and then the noise floor alone, in which the
    # recogniser would only find words that were never sung.
    offs = sorted(tick for tick, _, ch, data in song.events if ch == 15 and data[0] & 0xF0 == 0x80)
    ends = [max(t for t in offs if tick < t <= (lines[k + 1][0] if k + 1 < len(lines) else offs[-1]))
            for k, (tick, _) in enumerate(lines)]
    seconds_per_tick = 60 / score.TEMPO_BPM / make_midi.TICKS
    with tempfile.TemporaryDirectory() as work:
        full = os.path.join(work, "voice.wav")
        subprocess.run([orvo, "render", module, "--solo", "15", "-o", full], check=True, capture_output=True)
        # totals[decoder] = [N, S, D, I]
        totals = {"grammar": [0, 0, 0, 0], "lm": [0, 0, 0, 0]}
        for k, (tick, name) in enumerate(lines):
            start = tick * seconds_per_tick
            length = (ends[k] - tick) * seconds_per_tick + TAIL_SECONDS
            key = f"line{k:02d}"
            cut = os.path.join(work, key + ".cut.wav")
            subprocess.run(["sox", "-R", full, "-r", str(measure.RATE), "-c", "1", "-b", "16", cut,
                            "trim", f"{start:.3f}", f"{length:.3f}"], check=True, capture_output=True)
            measure.level_and_floor(cut, os.path.join(work, key + ".wav"), f"singer_{k:02d}_{name}")
            ref = name.split()
            heard = {"grammar": measure.decode_grammar(work, key, set(ref)),
                     "lm": measure.batch(work, key + ".lm", [key],
                                         ["-lm", os.path.join(measure.MODEL, "en-us.lm.bin")]).get(key, [])}
            for kind, hyp in heard.items():
                s, d, ins, _ = measure.align(ref, hyp)
                for i, v in enumerate((len(ref), s, d, ins)):
                    totals[kind][i] += v
            print(f"{start:7.1f} s  sung \"{name}\"  heard \"{' '.join(heard['grammar'])}\""
                  f" / \"{' '.join(heard['lm'])}\"")
        for kind, (n, s, d, ins) in totals.items():
            label = "closed grammar per line" if kind == "grammar" else "full language model"
            print(f"word accuracy, {label}: {100.0 * (n - s - d - ins) / n:.1f}% of {n} words"
                  f" (substitutions {s}, deletions {d}, insertions {ins})")

if __name__ == "__main__":
    main()
