#!/usr/bin/env bash
# The Windows player, cross-built with mingw-w64 and run under Wine on a
# virtual display with a window manager and a private sound server:
#   - orvo-play.exe is static and stripped, at most 160 KiB, and imports only
#     system DLLs;
#   - the Win32 layers pass their own checks (thread, event, lock, window, ring);
#   - the Windows build renders the compiled-in tune to the same bits as Linux;
#   - the window is titled "orvo play", has a 322 x 205 client area and cannot
#     be resized; closed as a user closes it, the program exits 0 within 1 s;
#   - what it played is the offline render, in order, give or take a lost
#     start and short gaps;
#   - without a sound server it still opens its window, stays silent and
#     exits 0.
# Every server is started here and stopped by its process id.
set -euo pipefail

src=${ORVO_SOURCE_DIR:?ORVO_SOURCE_DIR is not set}
bin=${ORVO_BINARY_DIR:?ORVO_BINARY_DIR is not set}

skip() { echo "skipped: $*"; exit 0; }
fail() { echo "FAIL: $*" >&2; exit 1; }
note() { echo "== $*"; }

for tool in x86_64-w64-mingw32-g++ x86_64-w64-mingw32-objdump x86_64-w64-mingw32-nm wine wineboot wineserver \
            Xvfb jwm pulseaudio pactl parec xdotool wmctrl xwininfo xprop python3 cmake ninja; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/orvo-windows.XXXXXX")
servers=()
cleanup() {
  set +e
  [[ -n "${WINEPREFIX:-}" && -d "${WINEPREFIX:-}" ]] && timeout 20 wineserver -k >/dev/null 2>&1
  local i
  for ((i = ${#servers[@]} - 1; i >= 0; i--)); do
    kill "${servers[i]}" 2>/dev/null && wait "${servers[i]}" 2>/dev/null
  done
  rm -rf "$work"
}
trap cleanup EXIT

# Cross-build into a directory of its own beside the Linux build.
note "cross-build"
cross="$bin/windows-cross"
cmake -S "$src" -B "$cross" -G Ninja --toolchain "$src/cmake/toolchain-mingw64.cmake" \
  -DCMAKE_BUILD_TYPE=Release >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "cross configure"; }
cmake --build "$cross" -j "$(nproc)" --target orvo-play orvo-platform-check orvo-tune-hash \
  >"$work/build.log" 2>&1 || { tail -50 "$work/build.log"; fail "cross-build"; }
exe="$cross/orvo-play.exe"
[[ -f "$exe" ]] || fail "no orvo-play.exe after the cross-build"

imports=$(x86_64-w64-mingw32-objdump -p "$exe" | awk '/DLL Name:/ { print toupper($3) }' | sort -u | tr '\n' ' ')
for dll in $imports; do
  case "$dll" in
    KERNEL32.DLL | USER32.DLL | DSOUND.DLL | MSVCRT.DLL) ;;
    *) fail "orvo-play.exe imports $dll (imports: $imports)" ;;
  esac
done
x86_64-w64-mingw32-nm "$exe" 2>&1 | grep -q "no symbols" || fail "orvo-play.exe is not stripped"
size=$(stat -c %s "$exe")
((size <= 160 * 1024)) || fail "orvo-play.exe is $size bytes, over 160 KiB"
echo "orvo-play.exe: $size bytes, imports $imports"

# The Linux build of the hash program, against the libraries of this build
# and with its flags (a sanitizer build links its runtime).
note "linux tune hash"
cache="$bin/CMakeCache.txt"
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$cache")
cxxflags=$(sed -n 's/^CMAKE_CXX_FLAGS:[A-Z]*=//p' "$cache")
ldflags=$(sed -n 's/^CMAKE_EXE_LINKER_FLAGS:[A-Z]*=//p' "$cache")
libs=()
for lib in player data engine speech effects units format; do
  [[ -f "$bin/liborvo_$lib.a" ]] || fail "liborvo_$lib.a is not built in $bin"
  libs+=("$bin/liborvo_$lib.a")
done
# shellcheck disable=SC2086
"${cxx:-c++}" -std=c++20 -O2 -ffp-contract=off $cxxflags -I"$src/src" "$src/tests/windows/tune_hash.cpp" \
  -Wl,--start-group "${libs[@]}" -Wl,--end-group $ldflags -o "$work/tune-hash" || fail "linux tune hash build"
linux_hash=$("$work/tune-hash") || fail "linux tune hash: $linux_hash"
echo "linux:   $linux_hash"

note "reference render"
"$bin/tools/orvo/orvo" render --builtin -o "$work/reference.wav" >"$work/render.log" 2>&1 ||
  { cat "$work/render.log"; fail "orvo render --builtin"; }

# Virtual display, window manager, private sound server with a null sink.
note "servers"
mkdir -p "$work/home" "$work/pulse" "$work/pulse-state"
export HOME="$work/home"
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
servers+=($!)
exec 3>&-
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.1; done
[[ -s "$work/display" ]] || { cat "$work/xvfb.log"; fail "Xvfb did not start"; }
export DISPLAY=":$(head -1 "$work/display")"
jwm >"$work/jwm.log" 2>&1 &
servers+=($!)

cat >"$work/pulse.pa" <<EOF
load-module module-native-protocol-unix socket=$work/pulse/native auth-anonymous=1
load-module module-null-sink sink_name=orvo_capture rate=44100 format=s16le channels=2
set-default-sink orvo_capture
EOF
export PULSE_RUNTIME_PATH="$work/pulse" PULSE_STATE_PATH="$work/pulse-state"
printf 'autospawn = no\n' >"$work/client.conf"
export PULSE_CLIENTCONFIG="$work/client.conf"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --disallow-module-loading \
  -F "$work/pulse.pa" --log-target=stderr >"$work/pulse.log" 2>&1 &
servers+=($!)
sound_server="unix:$work/pulse/native"
export PULSE_SERVER="$sound_server"
for _ in $(seq 100); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
pactl info >/dev/null 2>&1 || { cat "$work/pulse.log"; fail "pulseaudio did not start"; }

note "wine prefix"
export WINEPREFIX="$work/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
export PULSE_LATENCY_MSEC=60
timeout 300 wineboot -i >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log"; fail "wineboot"; }

note "win32 layers"
timeout 120 wine "$cross/orvo-platform-check.exe" --sound >"$work/check.txt" 2>&1 ||
  { tr -d '\r' <"$work/check.txt"; fail "platform check"; }
tr -d '\r' <"$work/check.txt" | tail -1

note "windows tune hash"
windows_hash=$(timeout 300 wine "$cross/orvo-tune-hash.exe" | tr -d '\r') || fail "windows tune hash: $windows_hash"
echo "windows: $windows_hash"
[[ "$windows_hash" == "$linux_hash" ]] || fail "the Windows build renders other bits than the Linux build"

# Starts orvo-play.exe, checks its window, lets it play $2 seconds, closes it
# as a user would ($3: "box" through the window manager as its close box does,
# "keys" with Alt+F4) and checks the exit. $1 names the run.
run_player() {
  local name=$1 wine_pid window=""
  wine "$exe" >"$work/$name.log" 2>&1 &
  wine_pid=$!
  for _ in $(seq 300); do
    window=$(xdotool search --onlyvisible --name '^orvo play$' 2>/dev/null | head -1) || true
    [[ -n "$window" ]] && break
    kill -0 "$wine_pid" 2>/dev/null || break
    sleep 0.1
  done
  [[ -n "$window" ]] || fail "$name: no window titled \"orvo play\""
  [[ "$(xdotool getwindowname "$window")" == "orvo play" ]] || fail "$name: title is $(xdotool getwindowname "$window")"
  local info width height hints
  info=$(xwininfo -id "$window")
  width=$(awk '/^ *Width:/ { print $2 }' <<<"$info")
  height=$(awk '/^ *Height:/ { print $2 }' <<<"$info")
  [[ "$width x $height" == "322 x 205" ]] || fail "$name: client area $width x $height"
  hints=$(xprop -id "$window" WM_NORMAL_HINTS)
  grep -q "minimum size: 322 by 205" <<<"$hints" && grep -q "maximum size: 322 by 205" <<<"$hints" ||
    fail "$name: the window manager may resize it: $hints"
  xprop -id "$window" _NET_WM_ALLOWED_ACTIONS | grep -qE "_NET_WM_ACTION_(RESIZE|MAXIMIZE)" &&
    fail "$name: the window manager offers resizing or maximising"
  # A resize attempt from outside leaves the client area alone.
  xdotool windowsize "$window" 500 400 || true
  sleep "$2"
  info=$(xwininfo -id "$window")
  [[ "$(awk '/^ *Width:/ { print $2 }' <<<"$info") x $(awk '/^ *Height:/ { print $2 }' <<<"$info")" == "322 x 205" ]] ||
    fail "$name: the window was resized"
  kill -0 "$wine_pid" 2>/dev/null || fail "$name: orvo-play.exe ended by itself"

  local t0 t1 rc=0
  t0=$(date +%s%N)
  if [[ $3 == keys ]]; then
    xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4
  else
    wmctrl -i -c "$window"
  fi
  for _ in $(seq 500); do kill -0 "$wine_pid" 2>/dev/null || break; sleep 0.01; done
  t1=$(date +%s%N)
  if kill -0 "$wine_pid" 2>/dev/null; then
    kill "$wine_pid"
    fail "$name: still running 5 s after the close request"
  fi
  wait "$wine_pid" || rc=$?
  local ms=$(((t1 - t0) / 1000000))
  echo "$name: closed after $ms ms, exit code $rc"
  [[ $rc -eq 0 ]] || fail "$name: exit code $rc"
  ((ms <= 1000)) || fail "$name: took $ms ms to end after the close request"
}

record() {
  parec -d orvo_capture.monitor --format=s16le --rate=44100 --channels=2 --raw >"$work/$1.raw" &
  recorder=$!
  # The sink's monitor delivers silence from the moment the stream connects.
  for _ in $(seq 100); do [[ -s "$work/$1.raw" ]] && break; sleep 0.05; done
  [[ -s "$work/$1.raw" ]] || fail "parec records nothing"
}
stop_recording() {
  sleep 0.3
  kill "$recorder"
  wait "$recorder" 2>/dev/null || true
}

note "playing"
record capture
run_player playing 6 box
stop_recording
python3 "$src/tests/windows/compare_capture.py" "$work/reference.wav" "$work/capture.raw" ||
  fail "the captured output is not the offline render"
# Closed at once, during the ring's first lap.
run_player early 0 keys

# No sound server: DirectSound finds no device, the window still opens and
# closes cleanly, and nothing reaches the sink that is still being recorded.
note "no sound server"
export PULSE_SERVER="unix:$work/no-server/native"
timeout 120 wine "$cross/orvo-platform-check.exe" >"$work/check-silent.txt" 2>&1 ||
  { tr -d '\r' <"$work/check-silent.txt"; fail "platform check without a sound server"; }
PULSE_SERVER="$sound_server" record silent
run_player silent 3 box
stop_recording
[[ -s "$work/silent.raw" ]] || fail "nothing recorded from the sink"
python3 -c 'import sys; sys.exit(any(open(sys.argv[1], "rb").read()))' "$work/silent.raw" ||
  fail "sound reached the sink without a sound server"
echo "windows player: all checks passed"
