#!/usr/bin/env python3
"""Writes the fuzzers' seed corpus into corpus/ beside this script.

    python3 make_seeds.py ORVO      # ORVO: the built orvo tool

The seeds are small MIDI files written here, banks (the reference example
and small ones), and the modules that `orvo build` makes from them; the
render seeds are those modules behind a rate byte (0 picks 44,100 Hz).
"""
import os
import struct
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))


def varlen(v):
    out = [v & 0x7F]
    v >>= 7
    while v:
        out.append(0x80 | (v & 0x7F))
        v >>= 7
    return bytes(reversed(out))


def track(events):
    body = b"".join(varlen(d) + bytes(b) for d, b in events) + b"\x00\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(body)) + body


def smf(fmt, division, tracks):
    return b"MThd" + struct.pack(">IHHH", 6, fmt, len(tracks), division) + b"".join(tracks)


def tempo(us):
    return [0xFF, 0x51, 0x03, us >> 16 & 0xFF, us >> 8 & 0xFF, us & 0xFF]


MIDI = {
    "scale.mid": smf(0, 96, [track(
        [(0, tempo(500000)), (0, [0xC0, 1])] +
        sum(([(0 if i == 0 else 48, [0x90, 60 + i, 90]), (48, [0x80, 60 + i, 0])] for i in range(8)), []))]),
    "two_tracks.mid": smf(1, 120, [
        track([(0, tempo(480000)), (480, [0xFF, 0x58, 0x04, 6, 3, 24, 8]), (0, tempo(300000))]),
        track([(0, [0xC0, 0]), (0, [0x90, 60, 100]), (0, [0xB0, 1, 10]), (0, [0xB0, 7, 100]),
               (100, [0xE0, 5, 6]), (20, [0x90, 60, 0]), (0, [0x9F, 40, 50]), (200, [0x8F, 40, 0])])]),
    "chords.mid": smf(1, 48, [
        track([(0, [0x91, n, 80]) for n in (48, 52, 55)] + [(96, [0x81, 48, 0]), (0, [0x81, 52, 0]),
                                                          (0, [0x81, 55, 0])]),
        track([(0, [0xB2, 64, 127]), (0, [0x92, 36, 127]), (24, [0x82, 36, 0]), (72, [0xB2, 64, 0])])]),
    "meta_sysex.mid": smf(0, 96, [track(
        [(0, [0xFF, 0x03, 4] + list(b"song")), (0, [0xF0, 3, 0x7E, 0x7F, 0xF7]), (0, [0xFF, 0x05, 2, 104, 105]),
         (0, [0x90, 64, 70]), (10, [64, 0])])]),
}

BANKS = {
    "minimal.toml": 'midi = "scale.mid"\n[[patch]]\nname = "a"\n[[patch]]\nname = "b"\n',
    "example.toml": '''midi = "two_tracks.mid"
ticksPerBeat = 96
speech = ["!h eh l ow_", ""]
[programs]
0 = "bass"
15 = 1
[globals]
reverbTime = 90
masterCompMode = "Peak"
[[patch]]
name = "bass"
polyphony = 2
osc1Mode = "Pulse"
osc1Color = 40
filter1Mode = "LadderLowPass"
filter1Cutoff = 50
routes = [
  { source = "velocity", amount = 127, destination = "env1Amplify" },
  { source = "env2", amount = 100, destination = "filter1Cutoff" },
]
[[patch]]
name = "lead"
chanDistMode = "FilterLadderHighPass"
compStereoLink = 102
compOutGain = 112
[[patch.routes]]
source = "lfo1"
amount = 90
destination = "pan"
''',
    "chords.toml": 'midi = "chords.mid"\ntitle = "chords"\n[[patch]]\nname = "pad"\npolyphony = 8\n'
                   'osc2Volume = 100\nreverbSend = 80\n[[patch]]\nname = "x"\n[[patch]]\nname = "drum"\n'
                   'distMode = 5\nchorusAmount = 90\nchorusFeedback = 120\n',
    "meta.toml": 'midi = "meta_sysex.mid"\n[[patch]]\nname = "only"\n',
}


def write(folder, name, data):
    os.makedirs(os.path.join(HERE, "corpus", folder), exist_ok=True)
    with open(os.path.join(HERE, "corpus", folder, name), "wb") as f:
        f.write(data)


def main():
    orvo = sys.argv[1]
    for name, data in MIDI.items():
        write("midi", name, data)
    with tempfile.TemporaryDirectory() as work:
        for name, data in MIDI.items():
            with open(os.path.join(work, name), "wb") as f:
                f.write(data)
        for name, text in BANKS.items():
            write("bank", name, text.encode())
            bank = os.path.join(work, name)
            with open(bank, "w") as f:
                f.write(text)
            module = os.path.join(work, name.replace(".toml", ".orvo"))
            subprocess.run([orvo, "build", bank, "-o", module], check=True, stdout=subprocess.DEVNULL)
            with open(module, "rb") as f:
                data = f.read()
            write("validator", os.path.basename(module), data)
            write("render", os.path.basename(module), b"\x00" + data)
            write("render", "rate3_" + os.path.basename(module), b"\x03" + data)


if __name__ == "__main__":
    main()
