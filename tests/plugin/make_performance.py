#!/usr/bin/env python3
"""Writes a MIDI performance for the plugin tests: a format-0 file whose
division (22050 ticks per beat at the default 120 beats per minute) makes one
tick one frame at 44,100 Hz, so every event has an exact frame. Notes, chords,
controllers 1 to 7, program changes and the singer on MIDI channel 16, with
events on block boundaries, several on one frame, and a list's second record
on the same frame as its first.

    make_performance.py OUT.mid [SEED]
"""
import random
import struct
import sys

DIVISION = 22050


def var_len(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.insert(0, 0x80 | (n & 0x7F))
        n >>= 7
    return bytes(out)


def performance(seed):
    rng = random.Random(seed)
    events = []  # (frame, order, bytes)
    order = 0

    def add(frame, *data):
        nonlocal order
        events.append((frame, order, bytes(data)))
        order += 1

    # Chords and lines on four channels; channel 10 (9) plays short hits.
    for ch, low, count in ((0, 36, 40), (1, 60, 60), (2, 48, 30), (3, 72, 50), (9, 40, 40)):
        t = rng.randrange(0, 3000)
        for _ in range(count):
            note = low + rng.randrange(0, 24)
            length = rng.choice((1, 7, 128, 441, 1000, 5000, 12000))
            add(t, 0x90 | ch, note, rng.randrange(1, 128))
            if rng.random() < 0.3:
                add(t, 0x90 | ch, note + 4, rng.randrange(1, 128))
                add(t + length, 0x80 | ch, note + 4, 64)
            add(t + length, 0x80 | ch, note, 0)
            t += rng.choice((0, 1, 127, 128, 129, 441, 2000, 4096, 6000))
    # Controllers 1..7 sweeping, some on the same frame twice.
    for ch in (0, 1, 2, 3):
        for _ in range(60):
            t = rng.randrange(0, 200000)
            cc = rng.randrange(1, 8)
            add(t, 0xB0 | ch, cc, rng.randrange(0, 128))
            if rng.random() < 0.2:
                add(t, 0xB0 | ch, cc, rng.randrange(0, 128))
    # Program changes among the bank's patches, one mid-note.
    for t, ch, p in ((0, 1, 4), (50000, 1, 1), (50000, 2, 5), (90000, 0, 4), (150000, 3, 2)):
        add(t, 0xC0 | ch, p)
    # A note and, after it in the file, its channel's program change on the
    # same frame: a module sends the program first, so the note sounds.
    add(70000, 0x90 | 1, 67, 100)
    add(70000, 0xC0 | 1, 3)
    add(95000, 0x80 | 1, 67, 0)
    # Pitch bends (the engine hears none; they must not disturb the timing).
    for _ in range(20):
        add(rng.randrange(0, 200000), 0xE0 | 1, rng.randrange(0, 128), rng.randrange(0, 128))
    # The singer: text 0, then text 1, each sung on notes.
    add(1000, 0xB0 | 15, 4, 0)
    t = 1000
    for i in range(8):
        add(t, 0x90 | 15, 60 + i, 100)
        add(t + 9000, 0x80 | 15, 60 + i, 0)
        t += 11025
    add(t, 0xB0 | 15, 4, 1)
    for i in range(6):
        add(t, 0x90 | 15, 64, 90)
        add(t + 7000, 0x80 | 15, 64, 0)
        t += 9000
    # On frame 0 and on block and host-block boundaries together.
    for t in (0, 128, 4096, 44100, 128 * 441):
        add(t, 0x90 | 2, 55, 80)
        add(t, 0xB0 | 2, 1, 100)
        add(t, 0x90 | 0, 43, 70)
        add(t + 640, 0x80 | 2, 55, 0)
        add(t + 640, 0x80 | 0, 43, 0)
    events.sort(key=lambda e: (e[0], e[1]))
    return events


def main():
    out = sys.argv[1]
    seed = int(sys.argv[2]) if len(sys.argv) > 2 else 15
    track = bytearray()
    last = 0
    for frame, _, data in performance(seed):
        track += var_len(frame - last) + data
        last = frame
    track += var_len(44100) + b"\xff\x2f\x00"
    with open(out, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, DIVISION))
        f.write(b"MTrk" + struct.pack(">I", len(track)) + track)


if __name__ == "__main__":
    main()
