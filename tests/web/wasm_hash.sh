#!/usr/bin/env bash
# The WebAssembly build renders the compiled-in tune to the same bits as the
# native build: both print the hash of the first 30 seconds.
set -euo pipefail
src=${ORVO_SOURCE_DIR:?ORVO_SOURCE_DIR is not set}
bin=${ORVO_BINARY_DIR:?ORVO_BINARY_DIR is not set}
command -v node >/dev/null 2>&1 || { echo "skipped: node is not installed"; exit 77; }
[[ -s "$bin/web-page/orvo.wasm" ]] || { echo "skipped: the web page was not built"; exit 77; }
native=$("$bin/tests/orvo_tune_hash")
wasm=$(node "$src/tests/web/wasm_tune_hash.mjs" "$bin/web-page/orvo.wasm")
echo "native: $native"
echo "wasm:   $wasm"
[[ "$native" == "$wasm" ]] || { echo "FAIL: the WebAssembly build renders other bits than the native build"; exit 1; }
