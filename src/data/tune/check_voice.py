#!/usr/bin/env python3
"""How well a speech recogniser understands the singer of the tune.

Renders channel 15 alone (`orvo render --solo 15`), cuts out every sung line,
and decodes each with pocketsphinx's en-us model, once against the loop
grammar of the tune's own words and once with the full en-us language model.
Prints what was heard per line and the word accuracy of both.

    python3 check_voice.py ORVO [MODULE]

Needs sox, pocketsphinx and pocketsphinx-en-us.
"""
import os
import subprocess
import sys
import tempfile

import make_midi
import score

MODEL = "/usr/share/pocketsphinx/model/en-us"
HERE = os.path.dirname(os.path.abspath(__file__))
TAIL_SECONDS = 0.2  # after a line's last note-off: the carrier's release


def decode(work, key, grammar_words):
    ctl = os.path.join(work, key + ".ctl")
    with open(ctl, "w") as f:
        f.write(key + "\n")
    args = ["pocketsphinx_batch", "-hmm", os.path.join(MODEL, "en-us"),
            "-dict", os.path.join(MODEL, "cmudict-en-us.dict"), "-ctl", ctl, "-cepdir", work,
            "-cepext", ".wav", "-adcin", "yes", "-hyp", os.path.join(work, key + ".hyp")]
    if grammar_words:
        gram = os.path.join(work, key + ".gram")
        with open(gram, "w") as f:
            f.write("#JSGF V1.0;\ngrammar utterance;\n<w> = " + " | ".join(sorted(grammar_words)) +
                    ";\npublic <utt> = <w>* ;\n")
        args += ["-jsgf", gram]
    else:
        args += ["-lm", os.path.join(MODEL, "en-us.lm.bin")]
    subprocess.run(args, check=True, capture_output=True)
    with open(os.path.join(work, key + ".hyp")) as f:
        line = f.read().strip()
    body = line.rpartition(" (")[0]
    return body.split()


def errors(ref, hyp):
    n, m = len(ref), len(hyp)
    d = [[max(i, j) if i == 0 or j == 0 else 0 for j in range(m + 1)] for i in range(n + 1)]
    for i in range(1, n + 1):
        for j in range(1, m + 1):
            d[i][j] = min(d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (ref[i - 1] != hyp[j - 1]))
    return d[n][m]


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
    vocabulary = {w for name in names for w in name.split()}
    seconds_per_tick = 60 / score.TEMPO_BPM / make_midi.TICKS
    with tempfile.TemporaryDirectory() as work:
        full = os.path.join(work, "voice.wav")
        subprocess.run([orvo, "render", module, "--solo", "15", "-o", full], check=True, capture_output=True)
        totals = {"grammar": [0, 0], "language model": [0, 0]}
        for k, (tick, name) in enumerate(lines):
            start = tick * seconds_per_tick
            length = (ends[k] - tick) * seconds_per_tick + TAIL_SECONDS
            key = f"line{k:02d}"
            # A noise floor 45 dB down, as a room has: the recogniser's
            # normalisation does poorly on digital silence.
            cut = os.path.join(work, key + ".cut.wav")
            subprocess.run(["sox", "-R", full, "-r", "16000", "-c", "1", "-b", "16", cut,
                            "trim", f"{start:.3f}", f"{length:.3f}"], check=True, capture_output=True)
            noise = os.path.join(work, key + ".noise.wav")
            subprocess.run(["sox", "-R", "-n", "-r", "16000", "-c", "1", "-b", "16", noise,
                            "synth", f"{length:.3f}", "whitenoise", "vol", "0.0056"], check=True, capture_output=True)
            subprocess.run(["sox", "-R", "-m", cut, noise, os.path.join(work, key + ".wav")], check=True,
                           capture_output=True)
            ref = name.split()
            heard = {}
            for kind, words in (("grammar", vocabulary), ("language model", None)):
                hyp = decode(work, key, words)
                totals[kind][0] += len(ref)
                totals[kind][1] += errors(ref, hyp)
                heard[kind] = " ".join(hyp)
            print(f"{start:7.1f} s  sung \"{name}\"  heard \"{heard['grammar']}\" / \"{heard['language model']}\"")
        for kind, (n, e) in totals.items():
            print(f"word accuracy with the {kind}: {100.0 * (n - e) / n:.1f}% of {n} words")


if __name__ == "__main__":
    main()
