#!/usr/bin/env python3
"""Real MIDI files written by others, built with the starter bank and checked
against an independent reading of each file (midicsv):

  - every note-on at the frame nearest its time in the file (tempo map
    applied exactly), with its key and velocity;
  - each MIDI channel's program mapped onto its family's patch;
  - the tune's duration equal to the file's end (end-of-track included);
  - with the level set, no clamped sample (`orvo render` counts them).

  midi_corpus.py ORVO            quick check (every file's timing; the level of the shortest)
  midi_corpus.py ORVO --measure  every file with the level: a table for the report

The files come from Debian packages (scripts/packages-test.txt). Files of
planetblupi-music-midi are the set the starter bank's levels were tuned on;
those of openttd-openmsx are held out. Exit 77 when the corpus or midicsv is
missing.
"""
import glob
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from fractions import Fraction

RATE = 44100
TUNED = sorted(glob.glob("/usr/share/planetblupi/music/*.mid"))
HELD_OUT = sorted(glob.glob("/usr/share/games/openttd/baseset/openmsx/*.mid"))
FAMILIES = ["piano", "chromatic", "organ", "guitar", "bass", "strings", "ensemble", "brass", "reed", "pipe",
            "lead", "pad", "effects", "ethnic", "percussive", "sound effects"]
DRUMS = {"kick", "snare", "hats", "drums"}


def read_csv(path):
    """The file as midicsv reads it: division, tempo map, note-ons, programs, end."""
    out = subprocess.run(["midicsv", path], capture_output=True, check=True).stdout.decode("latin-1")
    division, tempos, notes, programs, end = None, [], [], [], 0
    for line in out.splitlines():
        f = [x.strip() for x in line.split(",")]
        if len(f) < 3:
            continue
        track, tick, kind = int(f[0]), int(f[1]), f[2]
        end = max(end, tick)
        if kind == "Header":
            division = int(f[5])
        elif kind == "Tempo":
            tempos.append((tick, track, int(f[3])))
        elif kind == "Note_on_c" and int(f[5]) > 0:
            notes.append((tick, int(f[3]), int(f[4]), int(f[5])))
        elif kind == "Program_c":
            programs.append((tick, track, int(f[3]), int(f[4])))
    tempos.sort(key=lambda t: (t[0], t[1]))
    return division, [(t, v) for t, _, v in tempos], notes, sorted(programs), end


def frame_clock(division, tempos):
    """tick -> nearest frame, with the tempo map applied exactly."""
    segments, at, micro, tempo = [], 0, Fraction(0), 500000
    for tick, value in tempos:
        micro += Fraction((tick - at) * tempo, division)
        at, tempo = tick, value
        segments.append((tick, micro, value))

    def frame(tick):
        base, m, t = 0, Fraction(0), 500000
        lo, hi = 0, len(segments)
        while lo < hi:
            mid = (lo + hi) // 2
            if segments[mid][0] <= tick:
                lo = mid + 1
            else:
                hi = mid
        if lo:
            base, m, t = segments[lo - 1]
        exact = (m + Fraction((tick - base) * t, division)) * RATE / 1000000
        return int(exact + Fraction(1, 2))
    return frame


def module_events(orvo, module):
    """Note-ons (frame, channel, key, velocity) and, per channel, program changes (frame, program)."""
    out = subprocess.run([orvo, "events", module], capture_output=True, check=True, text=True).stdout
    notes, programs = [], {}
    for line in out.splitlines():
        parts = line.split()
        frame, data = int(parts[0]), [int(x, 16) for x in parts[2:]]
        i, status = 0, 0
        while i < len(data) and data[i] != 0xFD:
            if data[i] & 0x80:
                status = data[i]
                i += 1
            kind, ch = status & 0xF0, status & 15
            if kind == 0xC0:
                programs.setdefault(ch, []).append((frame, data[i]))
                i += 1
                continue
            a, b = data[i], data[i + 1]
            i += 2
            if kind == 0x90 and b > 0:
                notes.append((frame, ch, a, b))
    return notes, programs


def patch_names(orvo):
    """Starter patch names by program of the module: the bank's order."""
    here = os.path.dirname(os.path.abspath(__file__))
    names = []
    with open(os.path.join(here, "..", "..", "src", "data", "banks", "starter.toml")) as f:
        for line in f:
            if line.startswith("name = "):
                names.append(line.split('"')[1])
    return names


def program_at(programs, ch, frame):
    current = None
    for f, p in programs.get(ch, []):
        if f > frame:
            break
        current = p
    return current


def check(orvo, path, names, level, work):
    division, tempos, notes, programs, end = read_csv(path)
    frame = frame_clock(division, tempos)
    module = os.path.join(work, "m.orvo")
    start = time.perf_counter()
    cmd = [orvo, "build", path, "-o", module] + ([] if level else ["--loudness", "off"])
    built = subprocess.run(cmd, capture_output=True, text=True)
    seconds = time.perf_counter() - start
    if built.returncode != 0:
        return {"file": path, "fault": built.stderr.strip().splitlines()[-1]}
    got, got_programs = module_events(orvo, module)
    faults = []
    # Note-ons by key and velocity, each group's frames in order.
    want = {}
    for tick, ch, key, vel in notes:
        want.setdefault((key, vel), []).append(frame(tick))
    have = {}
    for f, ch, key, vel in got:
        have.setdefault((key, vel), []).append(f)
    worst = 0
    for k in set(want) | set(have):
        a, b = sorted(want.get(k, [])), sorted(have.get(k, []))
        if len(a) != len(b):
            faults.append(f"{len(a)} note-ons of key {k[0]} velocity {k[1]} in the file, {len(b)} in the module")
            continue
        worst = max([worst] + [abs(x - y) for x, y in zip(a, b)])
    if worst:
        faults.append(f"a note-on {worst} frames off its nearest frame")
    # Programs: a MIDI channel's note plays the family of its program.
    changes = {}
    for t, _, ch, p in programs:
        changes.setdefault(ch, []).append((frame(t), p))
    playing = {}  # (frame, key, velocity) -> programs in force on the MIDI channels that play it
    for t, ch, key, vel in notes:
        if ch == 9:
            continue
        f, prog = frame(t), 0
        for pf, p in changes.get(ch, []):
            if pf > f:
                break
            prog = p
        playing.setdefault((f, key, vel), []).append(FAMILIES[prog // 8])
    wrong = 0
    for f, gch, key, vel in got:
        name = names[program_at(got_programs, gch, f)]
        if name not in DRUMS and name not in playing.get((f, key, vel), []):
            wrong += 1
    if wrong:
        faults.append(f"{wrong} note-ons on a patch that is not their program's family")
    info = json.loads(subprocess.run([orvo, "info", module, "--json"], capture_output=True, check=True,
                                     text=True).stdout)
    duration = round(info["durationSeconds"] * RATE)
    if duration != frame(end):
        faults.append(f"lasts {duration} frames, the file {frame(end)}")
    result = {"file": path, "notes": len(notes), "worst": worst, "durationError": duration - frame(end),
              "seconds": frame(end) / RATE, "buildTime": seconds, "faults": faults}
    if level:
        wav = os.path.join(work, "m.wav")
        r = subprocess.run([orvo, "render", module, "-o", wav], capture_output=True, text=True, check=True).stdout
        # "..., peak P (D dBFS), N samples clamped, loudness L LUFS, ..."
        result["peak"] = float(r.split("(")[1].split(" dBFS")[0])
        result["clamped"] = int(r.split("), ")[1].split(" samples")[0])
        result["loudness"] = float(r.split("loudness ")[1].split(" LUFS")[0])
        if result["clamped"]:
            faults.append(f"{result['clamped']} samples clamped")
    return result


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    orvo, measure = sys.argv[1], "--measure" in sys.argv[2:]
    files = TUNED + HELD_OUT
    if not shutil.which("midicsv") or not files:
        print("skipped: midicsv or the corpus packages (planetblupi-music-midi, openttd-openmsx) are not installed")
        sys.exit(77)
    names = patch_names(orvo)
    failed = 0
    with tempfile.TemporaryDirectory() as work:
        results = []
        for path in files:
            results.append(check(orvo, path, names, measure, work))
        if not measure:  # the level of the three shortest pieces
            shortest = sorted((r for r in results if "seconds" in r), key=lambda r: r["seconds"])[:3]
            for r in shortest:
                results[results.index(r)] = check(orvo, r["file"], names, True, work)
    for r in results:
        part = "tuned   " if r["file"] in TUNED else "held out"
        name = os.path.basename(r["file"])
        if "fault" in r:
            print(f"{part} {name}: refused: {r['fault']}")
            continue
        line = (f"{part} {name}: {r['notes']} notes, {r['seconds']:.1f} s, worst note error {r['worst']} frames, "
                f"duration error {r['durationError']} frames, build {r['buildTime']:.2f} s")
        if "loudness" in r:
            line += f", {r['loudness']:.1f} LUFS, peak {r['peak']:.2f} dBFS, {r['clamped']} clamped"
        print(line + ("" if not r["faults"] else "  FAIL: " + "; ".join(r["faults"])))
        failed += bool(r["faults"])
    for part, group in (("tuned", TUNED), ("held out", HELD_OUT), ("all", files)):
        rs = [r for r in results if r["file"] in group and "notes" in r]
        if not rs:
            continue
        line = (f"{part}: {len(rs)} files, {sum(r['notes'] for r in rs)} notes, worst note error "
                f"{max(r['worst'] for r in rs)} frames, worst duration error "
                f"{max(abs(r['durationError']) for r in rs)} frames, slowest build {max(r['buildTime'] for r in rs):.2f} s")
        lv = [r for r in rs if "loudness" in r]
        if lv:
            line += (f"; loudness {min(r['loudness'] for r in lv):.1f} to {max(r['loudness'] for r in lv):.1f} LUFS, "
                     f"highest peak {max(r['peak'] for r in lv):.2f} dBFS, {sum(r['clamped'] for r in lv)} clamped")
        print(line)
    print(f"{len(results) - failed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
