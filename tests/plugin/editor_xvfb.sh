#!/usr/bin/env bash
# The editor, opened by orvo-synth under a virtual display with a private
# JACK server: the window has the editor's size and is drawn (not blank);
# dragging the first filter's knobs changes what is drawn (the knobs, their
# value texts and the filter curve). The screenshots are left in the build
# folder as plugin-editor.png and plugin-editor-edited.png.
set -uo pipefail
bin="${ORVO_BINARY_DIR:?}"
for tool in Xvfb xdotool jackd jack_wait; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done
work="$(mktemp -d)"
pids=()
cleanup() {
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; wait "${pids[i]}" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; for f in "$work"/*.log; do echo "--- $f"; cat "$f"; done; exit 1; }

exec 4>"$work/display"
Xvfb -displayfd 4 -screen 0 1400x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do [[ -s "$work/display" ]] && break; sleep 0.1; done
[[ -s "$work/display" ]] || fail "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$work/display")"

export JACK_DEFAULT_SERVER="orvo-editor-test-$$"
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 44100 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
jack_wait -w -t 10 >/dev/null || fail "jackd did not start"

"$bin/bin/orvo-synth" >"$work/orvo-synth.log" 2>&1 &
pids+=($!)
window=""
for _ in $(seq 100); do
  window=$(xdotool search --name '^orvo' 2>/dev/null | head -n 1)
  [[ -n "$window" ]] && break
  sleep 0.1
done
[[ -n "$window" ]] || fail "orvo-synth opened no window"
sleep 1

shot() {
  "$bin/tests/orvo-x11-shot" orvo "$1" || fail "no screenshot"
}
read -r w h colours < <(shot "$work/first.png")
echo "editor window ${w}x${h}, ${colours} colours"
[[ "$w" == 1270 && "$h" == 700 ]] || fail "the editor is ${w}x${h}, not 1270x700"
(( colours > 500 )) || fail "the editor looks blank (${colours} colours)"

# The first filter's mode and cutoff knobs, dragged up and down.
drag() {
  xdotool mousemove --window "$window" "$1" "$2" mousedown 1 \
    mousemove --window "$window" "$1" $(($2 + $3 / 2)) mousemove --window "$window" "$1" $(($2 + $3)) mouseup 1
}
drag 374 200 -40
drag 419 200 60
sleep 0.5
shot "$work/edited.png" >/dev/null
cp "$work/first.png" "$bin/plugin-editor.png"
cp "$work/edited.png" "$bin/plugin-editor-edited.png"
cmp -s "$work/first.png" "$work/edited.png" && fail "dragging the knobs changed nothing"
echo "the knobs answer the mouse"
