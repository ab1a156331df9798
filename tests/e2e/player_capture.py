"""Checks a raw 44,100 Hz s16le stereo recording of the null sink against a
rendered WAV file. Used by the player end-to-end scripts.

  equal CAPTURE FROM TO REFERENCE.wav
      between the byte offsets FROM and TO, the sound (leading and trailing
      silence trimmed on both sides) equals the start of the reference sample
      for sample; the end may be cut short.
  fade CAPTURE FROM TO REFERENCE.wav FADE_FRAMES
      the same up to a point, from which the sound dies away within
      FADE_FRAMES frames (and most of the way there is heard).
  silent CAPTURE FROM TO
      nothing but zeros between the offsets.
"""
import struct
import sys
import wave

RATE = 44100


def read_capture(path, start, end):
    start -= start % 4
    with open(path, "rb") as f:
        f.seek(start)
        data = f.read(max(0, end - start))
    data = data[: len(data) - len(data) % 4]
    return struct.unpack("<%dh" % (len(data) // 2), data)


def read_reference(path):
    with wave.open(path, "rb") as w:
        if (w.getnchannels(), w.getsampwidth(), w.getframerate()) != (2, 2, RATE):
            sys.exit("FAIL: the reference is not 44100 Hz 16-bit stereo")
        data = w.readframes(w.getnframes())
    return struct.unpack("<%dh" % (len(data) // 2), data)


def first_sound(s):
    for i in range(0, len(s) - 1, 2):
        if s[i] or s[i + 1]:
            return i
    return len(s)


def last_sound(s):
    for i in range(len(s) - 2, -1, -2):
        if s[i] or s[i + 1]:
            return i + 2
    return 0


def sound_of(capture, reference):
    got = capture[first_sound(capture) : last_sound(capture)]
    want = reference[first_sound(reference) :]
    return got, want


def first_difference(got, want):
    n = min(len(got), len(want))
    for i in range(n):
        if got[i] != want[i]:
            return i
    return n


def main(argv):
    mode = argv[1]
    capture = read_capture(argv[2], int(argv[3]), int(argv[4]))
    if mode == "silent":
        if any(capture):
            sys.exit("FAIL: something was heard where there should be silence")
        print("ok: silence recorded")
        return
    got, want = sound_of(capture, read_reference(argv[5]))
    frames = len(got) // 2
    if frames < RATE:
        sys.exit("FAIL: only %d frames of sound were recorded" % frames)
    if frames > len(want) // 2:
        sys.exit("FAIL: recorded %d frames, the tune renders %d" % (frames, len(want) // 2))
    at = first_difference(got, want)
    if mode == "equal":
        if at < len(got):
            sys.exit("FAIL: recorded sample %d (frame %d) is %d, rendered %d" % (at, at // 2, got[at], want[at]))
        print("ok: %d recorded frames equal orvo render sample for sample" % frames)
        return
    fade = int(argv[6])
    if at < RATE * 2:
        sys.exit("FAIL: the recording departs from orvo render after %d frames" % (at // 2))
    tail = frames - at // 2
    if tail > fade + 16:
        sys.exit("FAIL: the sound went on %d frames after the fade began (fade %d)" % (tail, fade))
    if tail < fade * 3 // 4:
        sys.exit("FAIL: only %d frames of the %d-frame fade were heard" % (tail, fade))
    print("ok: %d frames equal orvo render, then a %d-frame fade to silence" % (at // 2, tail))


if __name__ == "__main__":
    main(sys.argv)
