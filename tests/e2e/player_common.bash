# Shared by the player end-to-end scripts (sourced, not a test of its own): a
# work directory, servers started in the background and stopped by their
# process ids on exit, a private PulseAudio server whose only sink is a null
# sink at 44,100 Hz s16le stereo, and parec recording that sink.

# The thread sanitizer slows the player many times over and cannot see into
# the system's SDL, PulseAudio and X11 libraries, whose threads it then
# reports as racing; the timing checks here (a close within one second, a
# continuous capture) say nothing under it. The stream's threading is checked
# under it by the unit tests.
if grep -q -- "-fsanitize=thread" "${ORVO_BINARY_DIR:-.}/CMakeCache.txt" 2>/dev/null; then
  echo "skipped: the timing checks do not apply to a thread-sanitizer build"
  exit 0
fi

work=$(mktemp -d)
mkdir -p "$work/home"
pids=()
cleanup() {
  local i pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

# In sanitizer builds the programs run with the system's audio and X11
# libraries, whose own allocations at exit are no concern of these checks;
# leaks of orvo's code are the unit tests' business.
export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }

# Skips the script (exit 0) when one of the named programs is missing.
require_programs() {
  local program
  for program in "$@"; do
    if ! command -v "$program" >/dev/null 2>&1; then
      echo "skipped: $program is not installed"
      exit 0
    fi
  done
}

# Waits up to $1 seconds for the command in the remaining arguments to succeed.
wait_until() {
  local limit=$1; shift
  local end=$(( $(now_ms) + limit * 1000 ))
  until "$@" >/dev/null 2>&1; do
    (( $(now_ms) > end )) && return 1
    sleep 0.02
  done
}

# Starts the sound server and the recorder; sets PULSE_SERVER and $capture.
start_sound_server() {
  mkdir -p "$work/xdg" "$work/home" && chmod 700 "$work/xdg"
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
  # The null sink's monitor records silence from the start.
  wait_until 10 test -s "$capture" || { echo "FAIL: parec records nothing"; exit 1; }
}

capture_bytes() { stat -c %s "$capture"; }

# The compiled-in tune as `orvo render` gives it, into $work/reference.wav.
render_reference() {
  "$tool" render --builtin -o "$work/reference.wav" >"$work/render.log" 2>&1 ||
    { echo "FAIL: orvo render of the compiled-in tune failed"; cat "$work/render.log"; exit 1; }
}

# Compares the recording between two byte offsets (see player_capture.py).
check_capture() {
  python3 "$(dirname "${BASH_SOURCE[0]}")/player_capture.py" "$@" || failures=$((failures + 1))
}
