#!/usr/bin/env python3
"""Word accuracy of `orvo speak --words`, and of espeak-ng, by a speech recogniser.

Every utterance of the word lists (one per line, in the folders dev/ and
heldout/ of wordlists/, drawn by make_wordlists.py) is spoken by each voice:
`orvo speak --words` on a carrier note between about 110 and 196 Hz, and
espeak-ng's en-us voice. Each recording is converted to 16 kHz mono 16-bit
audio with sox, brought to one speech level (the RMS of its loudest
stretches at -20 dBFS), padded with 0.3 s on both sides, and given the same
noise floor for every voice: seeded Gaussian noise 40 dB below the speech
level, the seed drawn from the utterance's name. pocketsphinx's en-us model
then decodes it twice:

    grammar   a closed grammar that loops over the words of that utterance,
              public <utt> = <w>* ;
    lm        the full en-us language model

Word accuracy is (N - S - D - I) / N over the reference words, with
substitutions, deletions and insertions from a minimum edit alignment; the
three counts are printed per list too, with the words inserted most often.
Substituted words are aligned phone by phone through the pronouncing
dictionary to count which phonemes are confused most often.

Needs sox, pocketsphinx_batch, the en-us model and espeak-ng (Debian
packages sox, pocketsphinx, pocketsphinx-en-us, espeak-ng).

With --phones it also decodes phones without words (the en-us phone
language model) and aligns them with the dictionary's phones of what was
said: a phone error rate, and the phones most often heard wrong, counted
over some 2,500 phones per list rather than the few wrong words.

Usage: measure_intelligibility.py [--orvo PATH] [--voices orvo,espeak]
       [--sets dev,heldout] [--details] [--phones [--top K]]
       [--floor-seed TEXT]
"""
import argparse
import collections
import concurrent.futures
import math
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import wave
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
MODEL = "/usr/share/pocketsphinx/model/en-us"
DICT = os.path.join(MODEL, "cmudict-en-us.dict")
# Carrier notes (60 is about 131 Hz): 110, 131, 165 and 196 Hz in turn.
NOTES = [57, 60, 64, 67]
RATE = 16000
SPEECH_DBFS = -20.0
FLOOR_DB = 40.0
PAD_SECONDS = 0.3
# Added to every floor's seed by --floor-seed: another draw of the same
# floor, to tell a change from the recogniser's chance.
FLOOR_SALT = ""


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
    """Minimum edit alignment: (S, D, I, pairs) with pairs as (ref, hyp) items, None for a gap."""
    n, m = len(ref), len(hyp)
    cost = [[0] * (m + 1) for _ in range(n + 1)]
    for i in range(n + 1):
        cost[i][0] = i
    for j in range(m + 1):
        cost[0][j] = j
    for i in range(1, n + 1):
        for j in range(1, m + 1):
            cost[i][j] = min(cost[i - 1][j - 1] + (ref[i - 1] != hyp[j - 1]),
                             cost[i - 1][j] + 1, cost[i][j - 1] + 1)
    pairs = []
    i, j = n, m
    while i > 0 or j > 0:
        if i > 0 and j > 0 and cost[i][j] == cost[i - 1][j - 1] + (ref[i - 1] != hyp[j - 1]):
            pairs.append((ref[i - 1], hyp[j - 1]))
            i, j = i - 1, j - 1
        elif i > 0 and cost[i][j] == cost[i - 1][j] + 1:
            pairs.append((ref[i - 1], None))
            i -= 1
        else:
            pairs.append((None, hyp[j - 1]))
            j -= 1
    pairs.reverse()
    s = sum(1 for a, b in pairs if a is not None and b is not None and a != b)
    d = sum(1 for a, b in pairs if b is None)
    ins = sum(1 for a, b in pairs if a is None)
    return s, d, ins, pairs


def load_phones():
    phones = {}
    with open(DICT, encoding="utf-8", errors="replace") as f:
        for line in f:
            fields = line.split()
            if fields and "(" not in fields[0]:
                phones[fields[0].lower()] = [p.rstrip("012") for p in fields[1:]]
    return phones


def level_and_floor(raw16, out, key):
    """The speech brought to SPEECH_DBFS, padded, with the seeded noise floor."""
    with wave.open(raw16, "rb") as w:
        data = w.readframes(w.getnframes())
    samples = struct.unpack(f"<{len(data) // 2}h", data)
    # Level: RMS over the loudest 50 % of 20 ms frames (the speech itself).
    frame = RATE // 50
    energies = sorted((sum(x * x for x in samples[k:k + frame]) / frame
                       for k in range(0, max(1, len(samples) - frame + 1), frame)), reverse=True)
    top = energies[:max(1, len(energies) // 2)]
    rms = math.sqrt(sum(top) / len(top)) if top else 0.0
    gain = 32768.0 * 10 ** (SPEECH_DBFS / 20) / rms if rms > 0 else 0.0
    sigma = 32768.0 * 10 ** ((SPEECH_DBFS - FLOOR_DB) / 20)
    rng = random.Random(zlib.crc32((key + FLOOR_SALT).encode()))
    pad = int(PAD_SECONDS * RATE)
    speech = [0.0] * pad + [x * gain for x in samples] + [0.0] * pad
    mixed = [max(-32768, min(32767, round(x + rng.gauss(0.0, sigma)))) for x in speech]
    with wave.open(out, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(RATE)
        w.writeframes(struct.pack(f"<{len(mixed)}h", *mixed))


def speak(orvo, speak_args, voice, words, note, work, key):
    text = " ".join(words)
    raw = os.path.join(work, f"{key}.orig.wav")
    if voice == "espeak":
        cmd = ["espeak-ng", "-v", "en-us", "-w", raw, text]
    else:
        cmd = [orvo, "speak", "--words", text, "--note", str(note), "-o", raw] + speak_args
    result = subprocess.run(cmd, capture_output=True, text=True)
    if result.returncode != 0:
        fail(f"{' '.join(cmd)}: {result.stderr.strip()}")
    raw16 = os.path.join(work, f"{key}.16k.wav")
    result = subprocess.run(["sox", "-R", raw, "-r", str(RATE), "-c", "1", "-b", "16", raw16],
                            capture_output=True, text=True)
    if result.returncode != 0:
        fail(f"sox on {raw}: {result.stderr.strip()}")
    # The floor's seed is the utterance's, not the voice's.
    level_and_floor(raw16, os.path.join(work, f"{key}.wav"), key.split("-", 1)[1])


def read_hyps(path):
    hyps = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.strip()
            if line.endswith(")"):
                body, _, rest = line.rpartition(" (")
                hyps[rest.split()[0]] = body.split() if body else []
    return hyps


def batch(work, name, keys, extra):
    control = os.path.join(work, f"{name}.ctl")
    with open(control, "w", encoding="utf-8") as f:
        f.write("".join(k + "\n" for k in keys))
    hyp = os.path.join(work, f"{name}.hyp")
    with open(os.path.join(work, f"{name}.log"), "w") as out:
        result = subprocess.run(
            ["pocketsphinx_batch", "-hmm", os.path.join(MODEL, "en-us"), "-dict", DICT,
             "-ctl", control, "-cepdir", work, "-cepext", ".wav", "-adcin", "yes", "-hyp", hyp] + extra,
            stdout=out, stderr=subprocess.STDOUT)
    if result.returncode != 0:
        fail(f"pocketsphinx_batch failed, see {name}.log in {work}")
    return read_hyps(hyp)


def decode_grammar(work, key, vocabulary):
    grammar = os.path.join(work, f"{key}.gram")
    with open(grammar, "w", encoding="utf-8") as f:
        f.write("#JSGF V1.0;\ngrammar utterance;\n")
        f.write("<w> = " + " | ".join(sorted(vocabulary)) + ";\n")
        f.write("public <utt> = <w>* ;\n")
    return batch(work, key + ".g", [key], ["-jsgf", grammar]).get(key, [])


def decode_lm(work, keys, jobs, name="lm", extra=None):
    extra = extra or ["-lm", os.path.join(MODEL, "en-us.lm.bin")]
    chunks = [keys[k::jobs] for k in range(jobs)]
    hyps = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        for part in pool.map(lambda c: batch(work, f"{name}{c[0]}", c[1], extra),
                             [(k, c) for k, c in enumerate(chunks) if c]):
            hyps.update(part)
    return hyps


def decode_phones(work, keys, jobs):
    """Phones heard without words: the en-us phone language model, silences and noises left out."""
    hyps = decode_lm(work, keys, jobs, "ph", ["-allphone", os.path.join(MODEL, "en-us-phone.lm.bin"),
                                             "-backtrace", "yes", "-beam", "1e-20", "-pbeam", "1e-20",
                                             "-lw", "2.0"])
    return {k: [p for p in h if p != "SIL" and not p.startswith("+")] for k, h in hyps.items()}


def phone_confusions(pairs, phones, counter):
    for ref, hyp in pairs:
        if ref is None:
            continue
        if hyp is None:
            for p in phones.get(ref, []):
                counter[(p, "-")] += 1
            continue
        if ref == hyp:
            continue
        _, _, _, ph = align(phones.get(ref, []), phones.get(hyp, []))
        for a, b in ph:
            if a is not None and a != b:
                counter[(a, b or "-")] += 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--orvo", default=os.environ.get("ORVO", "orvo"), help="the orvo tool")
    parser.add_argument("--lists", default=os.path.join(HERE, "wordlists"),
                        help="folder holding one folder of word lists per set")
    parser.add_argument("--sets", default="dev,heldout", help="sets to measure, comma-separated")
    parser.add_argument("--voices", default="orvo,espeak", help="voices: orvo, espeak")
    parser.add_argument("--decoders", default="grammar,lm", help="decoders: grammar, lm")
    parser.add_argument("--work", help="keep the audio and decoder files in this folder")
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--speak-arg", dest="speak_args", action="append", default=[],
                        help="extra argument for orvo speak (repeatable), e.g. --speak-arg=--speed=4")
    parser.add_argument("--floor-seed", default="",
                        help="text added to each noise floor's seed: another draw of the floor")
    parser.add_argument("--details", action="store_true", help="print every misrecognised utterance")
    parser.add_argument("--top", type=int, default=8,
                        help="how many phones and confusions --phones lists")
    parser.add_argument("--phones", action="store_true",
                        help="also decode phones without words: phone error rate and the phones most often "
                             "heard wrong, with many more cases than the words give")
    args = parser.parse_args()
    global FLOOR_SALT
    FLOOR_SALT = args.floor_seed

    voices = args.voices.split(",")
    decoders = args.decoders.split(",")
    for tool in ["sox", "pocketsphinx_batch"] + (["espeak-ng"] if "espeak" in voices else []):
        if shutil.which(tool) is None:
            fail(f"{tool} not found")
    if "orvo" in voices and shutil.which(args.orvo) is None:
        fail(f"{args.orvo} not found (give --orvo or set ORVO)")
    if not os.path.isdir(os.path.join(MODEL, "en-us")):
        fail(f"the en-us model is missing ({MODEL}); install pocketsphinx-en-us")

    utterances = []  # (set, group, index, words)
    for set_name in args.sets.split(","):
        folder = os.path.join(args.lists, set_name)
        if not os.path.isdir(folder):
            fail(f"{folder}: no such word list folder")
        for list_file in sorted(f for f in os.listdir(folder) if f.endswith(".txt")):
            group = os.path.splitext(list_file)[0]
            for i, words in enumerate(read_list(os.path.join(folder, list_file))):
                utterances.append((set_name, group, i, words))
    work = args.work or tempfile.mkdtemp(prefix="orvo-intelligibility-")
    os.makedirs(work, exist_ok=True)
    phones = load_phones()

    keyed = []
    for voice in voices:
        for set_name, group, i, words in utterances:
            keyed.append((voice, set_name, group, i, words, f"{voice}-{set_name}_{group}_{i:03d}"))
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for job in [pool.submit(speak, args.orvo, args.speak_args, v, w, NOTES[i % len(NOTES)], work, k)
                    for v, _, _, i, w, k in keyed]:
            job.result()
    hyps = {}
    if "grammar" in decoders:
        with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
            for k, h in zip([k for *_, k in keyed],
                            pool.map(lambda u: decode_grammar(work, u[5], set(u[4])), keyed)):
                hyps[("grammar", k)] = h
    if "lm" in decoders:
        for k, h in decode_lm(work, [k for *_, k in keyed], args.jobs).items():
            hyps[("lm", k)] = h

    # phone_totals[(voice, set)] = [N, S, D, I]; phone_errors[(voice, set)][(said, heard)]
    phone_totals = collections.defaultdict(lambda: [0, 0, 0, 0])
    phone_errors = collections.defaultdict(collections.Counter)
    if args.phones:
        heard = decode_phones(work, [k for *_, k in keyed], args.jobs)
        for voice, set_name, _, _, words, key in keyed:
            said = [p for w in words for p in phones.get(w, [])]
            s, d, ins, pairs = align(said, heard.get(key, []))
            for k, v in enumerate((len(said), s, d, ins)):
                phone_totals[(voice, set_name)][k] += v
            for a, b in pairs:
                if a is not None and a != b:
                    phone_errors[(voice, set_name)][(a, b or "-")] += 1

    # totals[(voice, decoder, set, group)] = [N, S, D, I]
    totals = collections.defaultdict(lambda: [0, 0, 0, 0])
    confusions = collections.defaultdict(collections.Counter)
    inserted = collections.defaultdict(collections.Counter)  # [(voice, decoder, set)][word]
    for voice, set_name, group, i, words, key in keyed:
        for decoder in decoders:
            hyp = hyps.get((decoder, key), [])
            s, d, ins, pairs = align(words, hyp)
            for g in (group, "total"):
                t = totals[(voice, decoder, set_name, g)]
                for k, v in enumerate((len(words), s, d, ins)):
                    t[k] += v
            for a, b in pairs:
                if a is None:
                    inserted[(voice, decoder, set_name)][b] += 1
            if decoder == "grammar":
                phone_confusions(pairs, phones, confusions[(voice, set_name)])
            if args.details and (s or d or ins):
                print(f"  {key} {decoder}: said \"{' '.join(words)}\", heard \"{' '.join(hyp)}\"")

    groups = list(dict.fromkeys(g for _, g, _, _ in utterances)) + ["total"]
    for set_name in args.sets.split(","):
        print(f"\n{set_name}: word accuracy, % (N words)")
        header = f"{'list':<10} {'N':>5}" + "".join(f" {v + ' ' + d:>15}" for v in voices for d in decoders)
        print(header)
        for g in groups:
            if (voices[0], decoders[0], set_name, g) not in totals:
                continue
            n = totals[(voices[0], decoders[0], set_name, g)][0]
            row = f"{g:<10} {n:>5}"
            for v in voices:
                for d in decoders:
                    n, s, dd, ins = totals[(v, d, set_name, g)]
                    row += f" {100.0 * (n - s - dd - ins) / n:>15.1f}"
            print(row)
        print(f"\n{set_name}: errors per list, substitutions / deletions / insertions"
              " (the inserted words most often)")
        print(f"{'list':<10}" + "".join(f" {v + ' ' + d:>15}" for v in voices for d in decoders))
        for g in groups:
            if (voices[0], decoders[0], set_name, g) not in totals:
                continue
            row = f"{g:<10}"
            for v in voices:
                for d in decoders:
                    _, s, dd, ins = totals[(v, d, set_name, g)]
                    row += f" {f'{s}/{dd}/{ins}':>15}"
            print(row)
        for v in voices:
            for d in decoders:
                top = inserted[(v, d, set_name)].most_common(6)
                print(f"  {v} {d}, inserted: " + ", ".join(f"{w} {c}" for w, c in top))
        for v in voices:
            top = confusions[(v, set_name)].most_common(5)
            print(f"  {v}, phonemes most often confused (grammar): " +
                  ", ".join(f"{a}->{b} {c}" for (a, b), c in top))
        if args.phones:
            print(f"\n{set_name}: phones decoded without words")
            for v in voices:
                n, ps, pd, pi = phone_totals[(v, set_name)]
                said = collections.Counter()
                for (a, _), c in phone_errors[(v, set_name)].items():
                    said[a] += c
                print(f"  {v}: phone error rate {100.0 * (ps + pd + pi) / max(1, n):.1f} % of {n} phones "
                      f"({ps} substituted, {pd} deleted, {pi} inserted)")
                print(f"  {v}, phones most often heard wrong: " +
                      ", ".join(f"{a} {c}" for a, c in said.most_common(args.top)))
                print(f"  {v}, commonest confusions: " +
                      ", ".join(f"{a}->{b} {c}" for (a, b), c in phone_errors[(v, set_name)].most_common(args.top)))
    if not args.work:
        shutil.rmtree(work)


if __name__ == "__main__":
    main()
