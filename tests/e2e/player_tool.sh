#!/usr/bin/env bash
# `orvo play` without a window, into a private sound server's null sink:
#   - q stops with a 100 ms fade and exit code 0; what was heard is
#     `orvo render` of the tune up to the fade, then the fade to silence;
#   - Ctrl+C (SIGINT) does the same;
#   - a missing or broken module file, or no audio device: a message naming
#     the fault and a non-zero exit code; with no device, that one line only;
#   - the sound server killed while it plays: a message and exit 1 within a
#     second or so.
set -uo pipefail

src=${ORVO_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
bin=${ORVO_BINARY_DIR:-$src/build/release}
tool=$bin/tools/orvo/orvo

source "$(dirname "$0")/player_common.bash"
require_programs pulseaudio pactl parec python3
[[ -x $tool ]] || { echo "FAIL: $tool has not been built"; exit 1; }

start_sound_server
render_reference
export SDL_AUDIODRIVER=pulseaudio
fade_frames=4410

# Plays the compiled-in tune for $2 seconds, stops it the way $1 says (q or
# int), and checks the exit and the recording.
play_and_stop() {
  local how=$1 seconds=$2 from to rc started elapsed
  mkfifo "$work/keys"
  from=$(capture_bytes)
  "$tool" play --builtin <"$work/keys" >"$work/play.log" 2>&1 &
  local pid=$!
  exec 3>"$work/keys"
  sleep "$seconds"
  started=$(now_ms)
  if [[ $how == q ]]; then printf q >&3; else kill -INT "$pid"; fi
  local end=$(( started + 5000 ))
  while kill -0 "$pid" 2>/dev/null && (( $(now_ms) < end )); do sleep 0.01; done
  elapsed=$(( $(now_ms) - started ))
  if kill -0 "$pid" 2>/dev/null; then
    kill -9 "$pid"; wait "$pid" 2>/dev/null
    fail "$how: still playing 5 s after the request"
  else
    wait "$pid"; rc=$?
    (( rc == 0 )) && pass "$how: exit 0 after $elapsed ms" || { fail "$how: exit code $rc"; cat "$work/play.log"; }
  fi
  exec 3>&-
  rm -f "$work/keys"
  grep -q 'builtin' "$work/play.log" || fail "$how: no progress display"
  sleep 0.3
  to=$(capture_bytes)
  check_capture fade "$capture" "$from" "$to" "$work/reference.wav" "$fade_frames"
}

play_and_stop q 3.5
play_and_stop int 3

printf 'not a module' >"$work/broken.orv"
for file in "$work/missing.orv" "$work/broken.orv"; do
  "$tool" play "$file" >"$work/out.log" 2>&1
  rc=$?
  if (( rc != 0 )) && grep -q "$file" "$work/out.log"; then
    pass "$(basename "$file"): exit $rc, $(head -1 "$work/out.log" | sed "s|$work/||")"
  else
    fail "$(basename "$file"): exit $rc with: $(cat "$work/out.log")"
  fi
done

SDL_AUDIODRIVER=nonexistent timeout 10 "$tool" play --builtin </dev/null >"$work/out.log" 2>&1
rc=$?
(( rc == 1 )) && grep -q 'audio device' "$work/out.log" && (( $(wc -l <"$work/out.log") == 1 )) &&
  pass "no audio device: exit 1 with one line" ||
  fail "no audio device: exit $rc with: $(cat "$work/out.log")"

# Last, as it takes the server away: kill it under a playing tune.
"$tool" play --builtin --no-ui </dev/null >"$work/gone.log" 2>&1 &
player=$!
sleep 2
{ kill -9 "${pids[0]}"; wait "${pids[0]}"; } 2>/dev/null
killed=$(now_ms)
end=$(( killed + 5000 ))
while kill -0 "$player" 2>/dev/null && (( $(now_ms) < end )); do sleep 0.01; done
elapsed=$(( $(now_ms) - killed ))
if kill -0 "$player" 2>/dev/null; then
  kill -9 "$player"; wait "$player" 2>/dev/null
  fail "server gone: still playing 5 s later"
else
  wait "$player"; rc=$?
  if (( rc == 1 )) && grep -q 'went away' "$work/gone.log" && (( elapsed < 1500 )); then
    pass "server gone: exit 1 after $elapsed ms with a message"
  else
    fail "server gone: exit $rc after $elapsed ms with: $(tail -2 "$work/gone.log")"
  fi
fi

if (( failures > 0 )); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all orvo play checks passed"
