#!/usr/bin/env bash
# Builds the web page (the `web` preset's configuration, with emscripten)
# into a folder of the test build, for the web checks that follow.
set -euo pipefail
src=${ORVO_SOURCE_DIR:?ORVO_SOURCE_DIR is not set}
bin=${ORVO_BINARY_DIR:?ORVO_BINARY_DIR is not set}
command -v emcc >/dev/null 2>&1 || { echo "skipped: emscripten (emcc) is not installed"; exit 77; }
out="$bin/web-page"
log="$bin/web-page.log"
cmake -S "$src" -B "$out" -G Ninja --toolchain "$src/cmake/toolchain-emscripten.cmake" \
  -DCMAKE_BUILD_TYPE=Release >"$log" 2>&1 || { cat "$log"; echo "FAIL: web configure"; exit 1; }
cmake --build "$out" -j 8 >>"$log" 2>&1 || { tail -50 "$log"; echo "FAIL: web build"; exit 1; }
for file in index.html app.js player-worklet.js orvo-wasm.js style.css orvo.wasm orvo-build.js orvo-build.wasm; do
  [[ -s "$out/$file" ]] || { echo "FAIL: $file is missing from the built page"; exit 1; }
done
echo "web page built: orvo.wasm $(stat -c %s "$out/orvo.wasm") bytes"
