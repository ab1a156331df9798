#!/usr/bin/env python3
"""Levels of the tune as `orvo render` plays it: integrated loudness (EBU R128
through libebur128), sample peak, clamped samples, DC offset and length, for
the whole mix and, with --channels, for every channel played alone.

    python3 measure.py ORVO [MODULE] [--channels]

ORVO is the orvo tool; MODULE defaults to tune.orvo beside this script.
Needs libebur128 (Debian package libebur128-1).
"""
import ctypes
import ctypes.util
import os
import re
import subprocess
import sys
import tempfile
import wave
from array import array

HERE = os.path.dirname(os.path.abspath(__file__))


def loudness(samples, rate):
    lib = ctypes.CDLL(ctypes.util.find_library("ebur128") or "libebur128.so.1")
    lib.ebur128_init.restype = ctypes.c_void_p
    lib.ebur128_init.argtypes = [ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
    lib.ebur128_add_frames_short.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_short), ctypes.c_size_t]
    lib.ebur128_loudness_global.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_double)]
    lib.ebur128_destroy.argtypes = [ctypes.POINTER(ctypes.c_void_p)]
    state = ctypes.c_void_p(lib.ebur128_init(2, rate, 5))  # EBUR128_MODE_I
    buf = (ctypes.c_short * len(samples)).from_buffer(samples)
    lib.ebur128_add_frames_short(state, buf, len(samples) // 2)
    out = ctypes.c_double()
    lib.ebur128_loudness_global(state, ctypes.byref(out))
    lib.ebur128_destroy(ctypes.byref(state))
    return out.value


def measure(orvo, module, extra):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "out.wav")
        summary = subprocess.run([orvo, "render", module, "-o", path] + extra, check=True,
                                 capture_output=True, text=True).stdout
        with wave.open(path) as w:
            rate = w.getframerate()
            samples = array("h", w.readframes(w.getnframes()))
    clamped = int(re.search(r"(\d+) samples clamped", summary).group(1))
    n = len(samples) // 2
    peak = max(max(samples), -min(samples)) / 32768
    dc = [sum(samples[c::2]) / n / 32768 for c in (0, 1)]
    return {"lufs": loudness(samples, rate), "peak": peak, "clamped": clamped, "dc": dc, "seconds": n / rate}


def show(name, m):
    print(f"{name:10s} {m['lufs']:7.2f} LUFS  peak {m['peak']:.4f}  clamped {m['clamped']}  "
          f"dc {m['dc'][0]:+.6f} {m['dc'][1]:+.6f}  {m['seconds']:.1f} s")


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    if not args:
        sys.exit(__doc__)
    orvo = args[0]
    module = args[1] if len(args) > 1 else os.path.join(HERE, "tune.orvo")
    show("mix", measure(orvo, module, []))
    if "--channels" in sys.argv:
        for ch in list(range(13)) + [15]:
            show(f"channel {ch}", measure(orvo, module, ["--solo", str(ch)]))


if __name__ == "__main__":
    main()
