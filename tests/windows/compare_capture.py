#!/usr/bin/env python3
"""Checks a capture of the player's output against the offline render.

usage: compare_capture.py REFERENCE.wav CAPTURE.raw

REFERENCE is the 16-bit stereo render of the same tune; CAPTURE is raw s16le
stereo at 44,100 Hz recorded from the sound server. A live run may lose a
little at the start (the ring's silent first lap, the server's latency),
insert short silences or skip frames under load, but it never changes a
sample: every non-silent captured frame must appear in the render, in order.
Exit 0 when that holds, 1 with the reason otherwise.
"""
import array
import sys
import wave

RATE = 44100
MAX_START_LOSS = RATE         # frames of the tune that may be missing at the start
MAX_GAP = RATE // 4           # longest inserted silence or skip
MAX_LOST_SHARE = 0.10         # inserted plus skipped frames against matched frames
MIN_MATCHED = RATE            # the capture must hold at least a second of the tune
RESYNC_FRAMES = 32            # frames that must agree to find a place in the render


def frames_of(data):
    # One 32-bit value per stereo frame: left in the low half, right in the high.
    values = array.array("i")
    values.frombytes(data[: len(data) // 4 * 4])
    if sys.byteorder != "little":
        values.byteswap()
    return values


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[2])
        return 2
    with wave.open(sys.argv[1], "rb") as reference_file:
        if (reference_file.getnchannels(), reference_file.getsampwidth(), reference_file.getframerate()) != (2, 2, RATE):
            print(f"{sys.argv[1]}: not 16-bit stereo at {RATE} Hz")
            return 1
        reference_bytes = reference_file.readframes(reference_file.getnframes())
    with open(sys.argv[2], "rb") as capture_file:
        capture_bytes = capture_file.read()
    reference = frames_of(reference_bytes)
    capture = frames_of(capture_bytes)

    end = len(capture)
    while end > 0 and capture[end - 1] == 0:
        end -= 1
    start = 0
    while start < end and capture[start] == 0:
        start += 1
    if start == end:
        print("capture is silent")
        return 1
    tune_start = next((j for j, v in enumerate(reference) if v != 0), len(reference))

    def find(i, j):
        # Next place at or after j where the render holds capture[i:i+n].
        n = min(RESYNC_FRAMES, end - i)
        needle = capture_bytes[i * 4 : (i + n) * 4]
        at = reference_bytes.find(needle, j * 4)
        while at >= 0 and at % 4:
            at = reference_bytes.find(needle, at + 1)
        return -1 if at < 0 else at // 4

    j = find(start, 0)
    if j < 0:
        print(f"captured frame {start} ({capture[start]:#010x}) is nowhere in the render")
        return 1
    if j - tune_start > MAX_START_LOSS:
        print(f"the capture starts {j - tune_start} frames into the tune (at most {MAX_START_LOSS})")
        return 1

    i = start
    matched = inserted = skipped = 0
    silence = 0
    while i < end:
        if j < len(reference) and capture[i] == reference[j]:
            matched += 1
            silence = 0
            i += 1
            j += 1
        elif capture[i] == 0:
            silence += 1
            inserted += 1
            if silence > MAX_GAP:
                print(f"silence of more than {MAX_GAP} frames inserted at captured frame {i}")
                return 1
            i += 1
        else:
            found = find(i, j)
            if found < 0:
                print(f"captured frame {i} ({capture[i]:#010x}) does not follow render frame {j} in order")
                return 1
            if found - j > MAX_GAP:
                print(f"{found - j} frames of the render skipped at captured frame {i} (at most {MAX_GAP})")
                return 1
            skipped += found - j
            j = found

    print(f"captured frames {start}..{end}: matched {matched}, inserted silence {inserted}, "
          f"skipped {skipped}, render frames {tune_start}..{j}")
    if matched < MIN_MATCHED:
        print(f"only {matched} frames of the tune captured (at least {MIN_MATCHED})")
        return 1
    if inserted + skipped > MAX_LOST_SHARE * matched:
        print(f"{inserted + skipped} frames lost or inserted against {matched} matched")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
