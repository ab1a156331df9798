#!/usr/bin/env bash
# orvo-play on a virtual X display with a window manager and a private sound
# server whose only sink is a null sink recorded by parec:
#   - the window's client area is 322 x 205 and cannot be resized;
#   - a close request ends the process with exit code 0 within 1 s;
#   - what reached the sink, after the silent first lap of the ring, is
#     `orvo render` of the compiled-in tune sample for sample;
#   - closing at random moments (also in the first second) always exits 0 within 1 s;
#   - without an audio device the window still opens and closes cleanly, silent;
#   - without a display the program exits 0 at once;
#   - the sound server killed under it: the window stays, its caption says
#     so within a second, and closing it still exits 0.
# Every server is started here and stopped by its process id.
set -uo pipefail

src=${ORVO_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
bin=${ORVO_BINARY_DIR:-$src/build/release}
player=$bin/orvo-play
tool=$bin/tools/orvo/orvo

source "$(dirname "$0")/player_common.bash"
require_programs Xvfb openbox wmctrl xwininfo xprop xdotool pulseaudio pactl parec python3
for program in "$player" "$tool"; do
  [[ -x $program ]] || { echo "FAIL: $program has not been built"; exit 1; }
done

# --- servers ----------------------------------------------------------------
# Xvfb picks a free display itself and names it on the descriptor.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
wait_until 10 test -s "$work/display" || { echo "FAIL: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
export DISPLAY=:$(head -1 "$work/display")
wait_until 10 xprop -root -display "$DISPLAY" || { echo "FAIL: Xvfb did not start"; cat "$work/xvfb.log"; exit 1; }
HOME=$work/home openbox --sm-disable >"$work/openbox.log" 2>&1 &
pids+=($!)
wait_until 30 wmctrl -m || { echo "FAIL: openbox did not start"; cat "$work/openbox.log"; exit 1; }

start_sound_server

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

last_close_ms=0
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
    return 1
  fi
  wait "$player_pid"; rc=$?
  if (( rc != 0 )); then fail "$what: exit code $rc"; tail -20 "$work/player.log"; return 1; fi
  if (( elapsed > 1000 )); then fail "$what: exit took $elapsed ms"; return 1; fi
  last_close_ms=$elapsed
}

# --- the window and the sound -----------------------------------------------
render_reference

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

check_capture equal "$capture" "$capture_from" "$capture_to" "$work/reference.wav"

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
check_capture silent "$capture" "$capture_from" "$capture_to"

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

# --- the sound server goes away (last: it takes the server) ------------------
if start_player; then
  sleep 1.5
  { kill -9 "${pids[2]}"; wait "${pids[2]}"; } 2>/dev/null
  killed=$(now_ms)
  silent_window() { wmctrl -l | awk '/ orvo play \(no sound/ { print $1; exit }'; }
  id=
  end=$(( killed + 3000 ))
  while [[ -z $id ]] && (( $(now_ms) < end )); do id=$(silent_window); [[ -n $id ]] || sleep 0.02; done
  told=$(( $(now_ms) - killed ))
  if [[ -n $id ]] && kill -0 "$player_pid" 2>/dev/null && (( told < 1500 )); then
    pass "server gone: the window stays and tells it after $told ms"
  else
    fail "server gone: no caption within $told ms ($(wmctrl -l))"
  fi
  [[ -n $id ]] && wmctrl -i -c "$id"
  end=$(( $(now_ms) + 2000 ))
  while kill -0 "$player_pid" 2>/dev/null && (( $(now_ms) < end )); do sleep 0.01; done
  if kill -0 "$player_pid" 2>/dev/null; then
    kill -9 "$player_pid"; fail "server gone: the window did not close"
  else
    wait "$player_pid"; rc=$?
    (( rc == 0 )) && pass "server gone: closed with exit 0" || fail "server gone: exit $rc"
  fi
else
  fail "server gone: the window did not appear"; kill "$player_pid" 2>/dev/null
fi

if (( failures > 0 )); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all player window checks passed"
