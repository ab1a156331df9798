#!/usr/bin/env bash
# The LV2 plugin in a real host: jalv runs it under a private JACK server
# with the dummy driver. Silent until MIDI arrives; with a looping sequence
# sent to it through JACK, the recorded output sounds.
set -uo pipefail
bin="${ORVO_BINARY_DIR:?}"
for tool in jackd jalv jack_midiseq jack_rec jack_connect jack_wait sox; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done
if grep -q '^CMAKE_CXX_FLAGS:STRING=.*-fsanitize' "$bin/CMakeCache.txt"; then
  echo "skipped: a plugin built with a sanitizer cannot load into Debian's jalv, which is built without"
  exit 77
fi
work="$(mktemp -d)"
pids=()
cleanup() {
  exec 3>&- 2>/dev/null
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do kill "${pids[i]}" 2>/dev/null; wait "${pids[i]}" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; for f in "$work"/*.log; do echo "--- $f"; cat "$f"; done; exit 1; }

export JACK_DEFAULT_SERVER="orvo-plugin-test-$$"
export LV2_PATH="$work/lv2"
mkdir -p "$LV2_PATH"
ln -s "$bin/bin/orvo-synth.lv2" "$LV2_PATH/"

jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 44100 -p 256 >"$work/jackd.log" 2>&1 &
pids+=($!)
jack_wait -w -t 10 >/dev/null || fail "jackd did not start"

# jalv reads commands from its standard input: a pipe held open by this
# script until the end.
mkfifo "$work/jalv.in"
jalv -n orvo -x urn:orvo:synth <"$work/jalv.in" >"$work/jalv.log" 2>&1 &
pids+=($!)
exec 3>"$work/jalv.in"
for _ in $(seq 50); do
  jack_lsp 2>/dev/null | grep -q '^orvo:lv2_events_in$' && break
  sleep 0.1
done
jack_lsp 2>/dev/null | grep -q '^orvo:lv2_events_in$' || fail "jalv did not open the plugin's ports"
outs=$(jack_lsp | grep '^orvo:.*audio_out' | tr '\n' ' ')

level() { sox "$1" -n stat 2>&1 | awk '/Maximum amplitude/ {print $3}'; }

timeout 10 jack_rec -f "$work/before.wav" -d 1 $outs >/dev/null 2>&1 || fail "jack_rec failed"
quiet=$(level "$work/before.wav")

# Half a second at 44.1 kHz: C4 for a quarter, E4 for a sixth.
jack_midiseq seq 22050 0 60 11025 11025 64 7350 >"$work/seq.log" 2>&1 &
pids+=($!)
for _ in $(seq 50); do jack_lsp 2>/dev/null | grep -q '^seq:out$' && break; sleep 0.1; done
jack_connect seq:out orvo:lv2_events_in || fail "cannot connect the sequencer"
timeout 10 jack_rec -f "$work/playing.wav" -d 2 $outs >/dev/null 2>&1 || fail "jack_rec failed"
loud=$(level "$work/playing.wav")

echo "jalv under JACK: peak ${quiet} with no MIDI, ${loud} while the sequence plays"
awk -v q="$quiet" -v l="$loud" 'BEGIN { exit !(q == 0 && l > 0.05) }' || fail "expected silence, then sound"
if grep -qi 'error\|assertion' "$work/jalv.log"; then fail "jalv reported an error"; fi
