#!/usr/bin/env python3
"""Timed renders side by side, for figures a shared machine can give: every
configuration runs in turn, round after round, so that the machine's load
falls on all of them alike; min and median wall time and the multiple of
real time of each, and each one's median against the first.

  render_speed.py ORVO [--rounds N] [--threads 2,4,15] [--module FILE] [--fluidsynth SOUNDFONT] [--build MIDI]

Configurations:
  - the compiled-in tune (or --module FILE), `orvo render`, on one pinned
    core (--threads 1),
    on cores 0-14 with the tool's default, and with each --threads N on
    cores 0 to N-1;
  - with --fluidsynth: FluidSynth on the tune's own notes (the MIDI file
    `orvo build builtin --dump` writes), pinned the same two ways;
  - with --build: `orvo build MIDI` (its level renders included) on cores
    0-14 and on one core.
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
import wave


def timed(cmd):
    start = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def wav_seconds(path):
    with wave.open(path) as w:
        return w.getnframes() / w.getframerate()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("orvo")
    ap.add_argument("--rounds", type=int, default=5)
    ap.add_argument("--module", default="builtin", help="the module orvo renders (default: the compiled-in tune)")
    ap.add_argument("--fluidsynth", metavar="SOUNDFONT")
    ap.add_argument("--build", metavar="MIDI")
    ap.add_argument("--all", default="0-14", help="the cores of the 'all cores' runs")
    ap.add_argument("--threads", default="", help="more thread counts for orvo, comma-separated")
    args = ap.parse_args()
    tmp = tempfile.mkdtemp(prefix="orvo_speed_")
    out = os.path.join(tmp, "out.wav")
    configs = [
        ("orvo, 1 core", ["taskset", "-c", "0", args.orvo, "render", args.module, "--threads", "1", "-o", out]),
        (f"orvo, cores {args.all}", ["taskset", "-c", args.all, args.orvo, "render", args.module, "-o", out]),
    ]
    for n in [int(x) for x in args.threads.split(",") if x]:
        configs.append((f"orvo, --threads {n} on cores 0-{n - 1}",
                        ["taskset", "-c", f"0-{n - 1}", args.orvo, "render", args.module, "--threads", str(n), "-o", out]))
    if args.fluidsynth:
        mid = os.path.join(tmp, "tune.mid")
        subprocess.run([args.orvo, "build", "builtin", "--dump", os.path.join(tmp, "tune.toml"), "--midi", mid],
                       check=True, stdout=subprocess.DEVNULL)
        fs = ["fluidsynth", "-ni", "-F", os.path.join(tmp, "fs.wav"), "-r", "44100", "-T", "wav", args.fluidsynth, mid]
        configs.append(("FluidSynth, 1 core", ["taskset", "-c", "0"] + fs))
        configs.append((f"FluidSynth, cores {args.all}", ["taskset", "-c", args.all] + fs))
    if args.build:
        b = [args.orvo, "build", args.build, "-o", os.path.join(tmp, "built.orvo")]
        configs.append((f"orvo build, cores {args.all}", ["taskset", "-c", args.all] + b))
        configs.append(("orvo build, 1 core", ["taskset", "-c", "0"] + b))

    times = {name: [] for name, _ in configs}
    for r in range(args.rounds):
        for name, cmd in configs:
            times[name].append(timed(cmd))
        print(f"round {r + 1} of {args.rounds}", file=sys.stderr)

    audio = {"orvo": wav_seconds(out)}
    if args.fluidsynth:
        audio["FluidSynth"] = wav_seconds(os.path.join(tmp, "fs.wav"))
    first = statistics.median(times[configs[0][0]])
    print(f"{'configuration':40} {'min s':>8} {'median s':>9} {'x real time (min/median)':>26} {'median vs first':>16}")
    for name, _ in configs:
        t = times[name]
        lo, med = min(t), statistics.median(t)
        seconds = next((v for k, v in audio.items() if name.startswith(k + ",")), None)
        speed = f"{seconds / lo:.1f} / {seconds / med:.1f}" if seconds else "-"
        print(f"{name:40} {lo:8.3f} {med:9.3f} {speed:>26} {first / med:16.2f}")
    print(f"audio: " + ", ".join(f"{k} {v:.1f} s" for k, v in audio.items()))


if __name__ == "__main__":
    main()
