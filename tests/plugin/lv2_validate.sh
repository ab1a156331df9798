#!/usr/bin/env bash
# The LV2 bundle's description passes lv2_validate against the LV2 schemas.
set -uo pipefail
bin="${ORVO_BINARY_DIR:?}"
if ! command -v lv2_validate >/dev/null || ! command -v sord_validate >/dev/null; then
  echo "skipped: lv2_validate (lv2-dev) or sord_validate (sordi) is not installed"
  exit 77
fi
out="$(lv2_validate "$bin"/bin/orvo-synth.lv2/*.ttl 2>&1)"
status=$?
echo "$out" | tail -n 1
if [[ $status -ne 0 ]] || ! echo "$out" | grep -q 'Found 0 errors'; then
  echo "$out"
  exit 1
fi
