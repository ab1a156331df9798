#!/usr/bin/env bash
# orvo-play on a virtual X display with a window manager and a private sound
# server whose only sink is a null sink recorded by parec:
#   - the window's client area is 322 x 205 and cannot be resized;
#   - a close request ends the process with exit code 0 within 1 s;
#   - what reached the sink, after the silent first lap of the ring, is
#     `orvo render` of the compiled-in tune sample for sample;
#   - closing at random moments (also in the first second) always exits 0 within 1 s;
#   - without an audio device the window still opens and closes cleanly, silent;
#   - without a display the program exits 0 at once.
# Every server is started here and stopped by its process id.
set -uo pipefail

src=${ORVO_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
bin=${ORVO_BINARY_DIR:-$src/build/release}
player=$bin/orvo-play
tool=$bin/tools/orvo/orvo

for program in Xvfb openbox wmctrl xwininfo xprop xdotool pulseaudio pactl parec python3; do
  if ! command -v "$program" >/dev/null 2>&1; then
    echo "skipped: $program is not installed"
    exit 0
  fi
done
for program in "$player" "$tool"; do
  [[ -x $program ]] || { echo "FAIL: $program has not been built"; exit 1; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# Waits up to $1 seconds for the command in the remaining arguments to succeed.
wait_until() {
  local limit=$1; shift
  local end=$(( $(now_ms) + limit * 1000 ))
  until "$@" >/dev/null 2>&1; do
    (( $(now_ms) > end )) && return 1
    sleep 0.02
  done
}

# --- servers ----------------------------------------------------------------
display_number=$(( 60 + RANDOM % 200 ))
while [[ -e /tmp/.X11-unix/X$display_number || -e /tmp/.X$display_number-lock ]]; do
  display_number=$((display_number + 1))
done
export DISPLAY=:$display_number
Xvfb "$DISPLAY" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
wait_until 10 xprop -root -display "$DISPLAY" || { echo "FAIL: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
mkdir -p "$work/home"
HOME=$work/home openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
wait_until 10 wmctrl -m || { echo "FAIL: openbox did not start"; exit 1; }

mkdir -p "$work/xdg" && chmod 700 "$work/xdg"
export PULSE_SERVER=unix:$work/pulse.sock
XDG_RUNTIME_DIR=$work/xdg HOME=$work/home pulseaudio -n --daemonize=no --exit-idle-time=-1 \
  --use-pid-file=no --log-target=stderr \
  -L "module-native-protocol-unix socket=$work/pulse.sock auth-anonymous=1" \
  -L "module-null-sink sink_name=capture rate=44100 format=s16le channels=2" \
  >"$work/pulse.log" 2>&1 &
pids+=($!)
wait_until 10 pactl info || { echo "FAIL: pulseaudio did not start"; cat "$work/pulse.log"; exit 1; }

capture=$work/capture.raw
parec --device=capture.monitor --format=s16le --rate=44100 --channels=2 --raw \
  --latency-msec=20 >"$capture" 2>"$work/parec.log" &
pids+=($!)
wait_until 10 test -s "$capture" || { echo "FAIL: parec records nothing"; exit 1; }

# --- helpers ----------------------------------------------------------------
export SDL_AUDIODRIVER=pulseaudio
window_id() { wmctrl -l | awk '/ orvo play$/ { print $1; exit }'; }
have_window() { [[ -n $(window_id) ]]; }

# Starts orvo-play (extra environment in the arguments) and waits for its window.
start_player() {
  env "$@" "$player" >"$work/player.log" 2>&1 &
  player_pid=$!
  wait_until 10 have_window
}

# Sends a close request ($1: wmctrl or alt-f4) and checks exit 0 within 1 s.
close_player() {
  local how=$1 what=$2 id started rc elapsed
  id=$(window_id)
  started=$(now_ms)
  if [[ $how == alt-f4 ]]; then
    xdotool windowactivate --sync "$id" key --clearmodifiers alt+F4
  else
    wmctrl -i -c "$id"
  fi
  local end=$(( started + 3000 ))
  while kill -0 "$player_pid" 2>/dev/null && (( $(now_ms) < end )); do sleep 0.005; done
  elapsed=$(( $(now_ms) - started ))
  if kill -0 "$player_pid" 2>/dev/null; then
    kill -9 "$player_pid"; wait "$player_pid" 2>/dev/null
    fail "$what: still running 3 s after the close request"
    return
  fi
  wait "$player_pid"; rc=$?
  if (( rc != 0 )); then fail "$what: exit code $rc"; return; fi
  if (( elapsed > 1000 )); then fail "$what: exit took $elapsed ms"; return; fi
  last_close_ms=$elapsed
}

capture_bytes() { stat -c %s "$capture"; }

# --- the window and the sound -----------------------------------------------
"$tool" render --builtin -o "$work/reference.wav" >"$work/render.log" 2>&1 ||
  { echo "FAIL: orvo render of the compiled-in tune failed"; cat "$work/render.log"; exit 1; }

capture_from=$(capture_bytes)
if start_player; then
  id=$(window_id)
  geometry=$(xwininfo -id "$id")
  width=$(awk '/^ *Width:/ { print $2 }' <<<"$geometry")
  height=$(awk '/^ *Height:/ { print $2 }' <<<"$geometry")
  [[ $width == 322 && $height == 205 ]] && pass "client area 322 x 205" || fail "client area $width x $height"

  hints=$(xprop -id "$id" WM_NORMAL_HINTS)
  if grep -q 'minimum size: 322 by 205' <<<"$hints" && grep -q 'maximum size: 322 by 205' <<<"$hints"; then
    pass "minimum and maximum size are the client size"
  else
    fail "size hints do not fix the size: $hints"
  fi
  wmctrl -i -r "$id" -e 0,-1,-1,600,450
  sleep 0.3
  geometry=$(xwininfo -id "$id")
  width=$(awk '/^ *Width:/ { print $2 }' <<<"$geometry")
  height=$(awk '/^ *Height:/ { print $2 }' <<<"$geometry")
  [[ $width == 322 && $height == 205 ]] && pass "a resize request is refused" || fail "resized to $width x $height"

  x=$(awk '/Absolute upper-left X:/ { print $4 }' <<<"$geometry")
  y=$(awk '/Absolute upper-left Y:/ { print $4 }' <<<"$geometry")
  dx=$(( x + 161 - 640 )); dy=$(( y + 102 - 400 ))
  (( ${dx#-} <= 40 && ${dy#-} <= 40 )) && pass "window centred" || fail "window at $x,$y is not centred"

  sleep 4
  close_player wmctrl "close after a few seconds" && pass "closed: exit 0 in ${last_close_ms} ms"
else
  fail "the window did not appear"; kill "$player_pid" 2>/dev/null
fi
sleep 0.5
capture_to=$(capture_bytes)

python3 - "$capture" "$capture_from" "$capture_to" "$work/reference.wav" <<'EOF' || failures=$((failures + 1))
import struct, sys, wave

path, start, end, reference = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
start -= start % 4
with open(path, "rb") as f:
    f.seek(start)
    data = f.read(end - start)
data = data[: len(data) - len(data) % 4]
got = struct.unpack("<%dh" % (len(data) // 2), data)
with wave.open(reference, "rb") as w:
    if (w.getnchannels(), w.getsampwidth(), w.getframerate()) != (2, 2, 44100):
        print("FAIL: reference is not 44100 Hz 16-bit stereo")
        sys.exit(1)
    ref_bytes = w.readframes(w.getnframes())
want = struct.unpack("<%dh" % (len(ref_bytes) // 2), ref_bytes)

def first_sound(samples):
    for i in range(0, len(samples) - 1, 2):
        if samples[i] or samples[i + 1]:
            return i
    return len(samples)

def last_sound(samples):
    for i in range(len(samples) - 2, -1, -2):
        if samples[i] or samples[i + 1]:
            return i + 2
    return 0

g0, w0 = first_sound(got), first_sound(want)
got = got[g0 : last_sound(got)]
want = want[w0:]
frames = len(got) // 2
if frames < 44100 * 2:
    print("FAIL: only %d frames of sound were captured" % frames)
    sys.exit(1)
if frames > len(want) // 2:
    print("FAIL: captured %d frames, the tune renders %d" % (frames, len(want) // 2))
    sys.exit(1)
for i in range(len(got)):
    if got[i] != want[i]:
        print("FAIL: captured sample %d (frame %d) is %d, rendered %d" % (i, i // 2, got[i], want[i]))
        sys.exit(1)
print("ok: %d captured frames equal orvo render sample for sample" % frames)
EOF

# --- closing at random moments ----------------------------------------------
RANDOM=4117
slow=0
for trial in $(seq 1 20); do
  if ! start_player; then fail "trial $trial: no window"; kill "$player_pid" 2>/dev/null; continue; fi
  # Half of the trials close within the first second.
  if (( trial % 2 )); then delay=$(( RANDOM % 1000 )); else delay=$(( RANDOM % 3000 )); fi
  sleep "$(printf '%d.%03d' $((delay / 1000)) $((delay % 1000)))"
  how=wmctrl; (( trial == 7 || trial == 14 )) && how=alt-f4
  before=$failures
  close_player "$how" "trial $trial ($how after $delay ms)"
  (( failures == before && last_close_ms > slow )) && slow=$last_close_ms
done
pass "20 closes at random moments done; slowest exit ${slow} ms"

# --- no audio device ---------------------------------------------------------
capture_from=$(capture_bytes)
if start_player SDL_AUDIODRIVER=nonexistent; then
  pass "without an audio device the window opens"
  sleep 1.5
  close_player wmctrl "no audio device" && pass "no audio device: exit 0 in ${last_close_ms} ms"
else
  fail "no audio device: the window did not appear"; kill "$player_pid" 2>/dev/null
fi
sleep 0.3
capture_to=$(capture_bytes)
python3 - "$capture" "$capture_from" "$capture_to" <<'EOF' || failures=$((failures + 1))
import sys
path, start, end = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
with open(path, "rb") as f:
    f.seek(start)
    data = f.read(end - start)
if any(data):
    print("FAIL: something was heard without an audio device")
    sys.exit(1)
print("ok: nothing heard without an audio device")
EOF

# --- no display ---------------------------------------------------------------
started=$(now_ms)
env -u DISPLAY SDL_VIDEODRIVER=x11 timeout 10 "$player" >"$work/nodisplay.log" 2>&1
rc=$?
elapsed=$(( $(now_ms) - started ))
if (( rc == 0 && elapsed < 2000 )); then
  pass "no display: exit 0 in $elapsed ms"
else
  fail "no display: exit code $rc after $elapsed ms"
fi

if (( failures > 0 )); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all player window checks passed"
