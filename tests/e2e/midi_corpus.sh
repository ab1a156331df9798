#!/usr/bin/env bash
# Real MIDI files from Debian packages built with the starter bank and checked
# against midicsv's reading of them: every note-on on its nearest frame, the
# programs' families, the duration, no clamped sample (tests/corpus).
set -uo pipefail
src=${ORVO_SOURCE_DIR:-$(cd "$(dirname "$0")/../.." && pwd)}
bin=${ORVO_BINARY_DIR:-$src/build/release}
tool=$bin/tools/orvo/orvo
[[ -x $tool ]] || { echo "FAIL: $tool has not been built"; exit 1; }
exec python3 "$src/tests/corpus/midi_corpus.py" "$tool"
