#!/usr/bin/env python3
"""Word accuracy of `orvo speak --words` measured with a speech recogniser.

Every utterance of the word lists beside this script (one per line) is
spoken by `orvo speak --words` on a carrier note between about 100 and
220 Hz, converted to 16 kHz mono 16-bit audio with sox (-R for repeatable
dither) and decoded by pocketsphinx's en-us model with a closed grammar that
loops over the words of that utterance:

    public <utt> = <w>* ;

Word accuracy is (N - S - D - I) / N over the reference words, with
substitutions, deletions and insertions from a minimum edit alignment.

Needs: sox, pocketsphinx_batch and the en-us model (Debian packages sox,
pocketsphinx, pocketsphinx-en-us). `--voice espeak` speaks the same lists
with espeak-ng instead, to calibrate the measurement itself.

Usage: measure_intelligibility.py [--orvo PATH] [--lists DIR] [--details]
"""
import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
MODEL = "/usr/share/pocketsphinx/model/en-us"
# Carrier notes (60 is about 131 Hz): 110, 131, 165 and 196 Hz in turn.
NOTES = [57, 60, 64, 67]


def fail(message):
    sys.stderr.write(f"measure_intelligibility: {message}\n")
    sys.exit(1)


def read_list(path):
    items = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                items.append(line.lower().split())
    if not items:
        fail(f"{path}: no utterances")
    return items


def align(ref, hyp):
    """Minimum edit distance alignment: (substitutions, deletions, insertions)."""
    n, m = len(ref), len(hyp)
    # cost, S, D, I
    table = [[(0, 0, 0, 0)] * (m + 1) for _ in range(n + 1)]
    for i in range(1, n + 1):
        table[i][0] = (i, 0, i, 0)
    for j in range(1, m + 1):
        table[0][j] = (j, 0, 0, j)
    for i in range(1, n + 1):
        for j in range(1, m + 1):
            c, s, d, ins = table[i - 1][j - 1]
            same = ref[i - 1] == hyp[j - 1]
            best = (c + (0 if same else 1), s + (0 if same else 1), d, ins)
            c, s, d, ins = table[i - 1][j]
            best = min(best, (c + 1, s, d + 1, ins))
            c, s, d, ins = table[i][j - 1]
            best = min(best, (c + 1, s, d, ins + 1))
            table[i][j] = best
    _, s, d, ins = table[n][m]
    return s, d, ins


def speak(args, words, note, raw, wav):
    text = " ".join(words)
    if args.voice == "espeak":
        cmd = ["espeak-ng", "-v", "en-us", "-w", raw, text]
    else:
        cmd = [args.orvo, "speak", "--words", text, "--note", str(note), "-o", raw] + args.speak_args
    result = subprocess.run(cmd, capture_output=True, text=True)
    if result.returncode != 0:
        fail(f"{' '.join(cmd)}: {result.stderr.strip()}")
    result = subprocess.run(["sox", "-R", raw, "-r", "16000", "-c", "1", "-b", "16", wav],
                            capture_output=True, text=True)
    if result.returncode != 0:
        fail(f"sox on {raw}: {result.stderr.strip()}")


def decode_one(work, key, vocabulary):
    grammar = os.path.join(work, f"{key}.gram")
    with open(grammar, "w", encoding="utf-8") as f:
        f.write("#JSGF V1.0;\ngrammar utterance;\n")
        f.write("<w> = " + " | ".join(sorted(vocabulary)) + ";\n")
        f.write("public <utt> = <w>* ;\n")
    control = os.path.join(work, f"{key}.ctl")
    with open(control, "w", encoding="utf-8") as f:
        f.write(f"{key}\n")
    hyp = os.path.join(work, f"{key}.hyp")
    log = os.path.join(work, f"{key}.log")
    with open(log, "w") as out:
        result = subprocess.run(
            ["pocketsphinx_batch", "-hmm", os.path.join(MODEL, "en-us"),
             "-dict", os.path.join(MODEL, "cmudict-en-us.dict"), "-jsgf", grammar,
             "-ctl", control, "-cepdir", work, "-cepext", ".wav", "-adcin", "yes",
             "-hyp", hyp], stdout=out, stderr=subprocess.STDOUT)
    if result.returncode != 0:
        fail(f"pocketsphinx_batch failed, see {log}")
    with open(hyp, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.endswith(")"):
                body, _, _ = line.rpartition(" (")
                return body.split() if body else []
    return []


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--orvo", default=os.environ.get("ORVO", "orvo"), help="the orvo tool")
    parser.add_argument("--lists", default=os.path.join(HERE, "wordlists"),
                        help="folder of word lists (*.txt, one utterance per line)")
    parser.add_argument("--voice", choices=["orvo", "espeak"], default="orvo")
    parser.add_argument("--work", help="keep the audio and decoder files in this folder")
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--speak-arg", dest="speak_args", action="append", default=[],
                        help="extra argument for orvo speak (repeatable), e.g. --speak-arg=--speed=4")
    parser.add_argument("--details", action="store_true", help="print every misrecognised utterance")
    parser.add_argument("--min-accuracy", type=float, default=0.0,
                        help="exit 1 when the total accuracy (percent) is below this")
    args = parser.parse_args()

    for tool in ["sox", "pocketsphinx_batch"] + (["espeak-ng"] if args.voice == "espeak" else []):
        if shutil.which(tool) is None:
            fail(f"{tool} not found")
    if args.voice == "orvo" and shutil.which(args.orvo) is None:
        fail(f"{args.orvo} not found (give --orvo or set ORVO)")
    if not os.path.isdir(os.path.join(MODEL, "en-us")):
        fail(f"the en-us model is missing ({MODEL}); install pocketsphinx-en-us")

    lists = sorted(f for f in os.listdir(args.lists) if f.endswith(".txt"))
    if not lists:
        fail(f"{args.lists}: no word lists")
    work = args.work or tempfile.mkdtemp(prefix="orvo-intelligibility-")
    os.makedirs(work, exist_ok=True)

    totals = [0, 0, 0, 0]
    rows = []
    for list_file in lists:
        name = os.path.splitext(list_file)[0]
        items = read_list(os.path.join(args.lists, list_file))
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            jobs = []
            for i, words in enumerate(items):
                raw = os.path.join(work, f"{name}_{i:03d}.orig.wav")
                wav = os.path.join(work, f"{name}_{i:03d}.wav")
                jobs.append(pool.submit(speak, args, words, NOTES[i % len(NOTES)], raw, wav))
            for job in jobs:
                job.result()
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            hyps = list(pool.map(lambda i: decode_one(work, f"{name}_{i:03d}", set(items[i])),
                                 range(len(items))))
        n = s = d = ins = 0
        for i, (ref, hyp) in enumerate(zip(items, hyps)):
            es, ed, ei = align(ref, hyp)
            n += len(ref)
            s += es
            d += ed
            ins += ei
            if args.details and (es or ed or ei):
                print(f"  {name}_{i:03d} note {NOTES[i % len(NOTES)]}: "
                      f"said \"{' '.join(ref)}\", heard \"{' '.join(hyp)}\"")
        rows.append((name, n, s, d, ins))
        for k, v in enumerate((n, s, d, ins)):
            totals[k] += v

    print(f"{'list':<12} {'N':>5} {'S':>4} {'D':>4} {'I':>4} {'accuracy':>9}")
    for name, n, s, d, ins in rows + [("total", *totals)]:
        print(f"{name:<12} {n:>5} {s:>4} {d:>4} {ins:>4} {100.0 * (n - s - d - ins) / n:>8.1f}%")
    if not args.work:
        shutil.rmtree(work)
    n, s, d, ins = totals
    if 100.0 * (n - s - d - ins) / n < args.min_accuracy:
        sys.exit(1)


if __name__ == "__main__":
    main()
