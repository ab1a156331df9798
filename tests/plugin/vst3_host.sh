#!/usr/bin/env bash
# The VST3 build in a host: our own small one on the VST3 C interfaces
# (Debian has no VST3 host that runs without a display). Silent before the
# notes, sounding after them.
set -euo pipefail
bin="${ORVO_BINARY_DIR:?}"
"$bin/tests/orvo-vst3-host" "$bin/bin/orvo-synth.vst3"
