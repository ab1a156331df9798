#!/usr/bin/env bash
# `cmake --install` lays out the three plugins and orvo-synth where hosts
# and shells find them (here under a staging root).
set -euo pipefail
bin="${ORVO_BINARY_DIR:?}"
stage="$(mktemp -d)"
trap 'rm -rf "$stage"' EXIT
DESTDIR="$stage" cmake --install "$bin" --component plugins >/dev/null
cache() { sed -n "s/^$1:[A-Z]*=//p" "$bin/CMakeCache.txt"; }
for f in "$(cache ORVO_LV2_DIR)/orvo-synth.lv2/manifest.ttl" \
         "$(cache ORVO_LV2_DIR)/orvo-synth.lv2/orvo-synth.so" \
         "$(cache ORVO_CLAP_DIR)/orvo-synth.clap" \
         "$(cache ORVO_VST3_DIR)/orvo-synth.vst3/Contents/x86_64-linux/orvo-synth.so" \
         "$(cache CMAKE_INSTALL_PREFIX)/bin/orvo-synth"; do
  if [[ ! -s "$stage$f" ]]; then
    echo "FAIL: not installed: $f"
    exit 1
  fi
done
echo "installed: LV2, CLAP, VST3 and orvo-synth"
