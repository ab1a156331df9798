#!/usr/bin/env bash
# The plugin plays a MIDI performance with the bits of the tune: the
# performance played into the LV2 and the CLAP plugin at host block sizes 1,
# 7, 64, 128, 441 and 4096 frames (events at any frame inside a block) gives
# exactly the samples of `orvo render` of the module that `orvo build` makes
# from the same MIDI file and the plugin's saved bank; and the plugin's
# process calls allocate nothing (every allocation in the host's process is
# counted while the plugin runs).
set -euo pipefail
bin="${ORVO_BINARY_DIR:?}"
src="${ORVO_SOURCE_DIR:?}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

python3 "$src/tests/plugin/make_performance.py" "$work/performance.mid"
host="$bin/tests/orvo-plugin-host"
lv2="$bin/bin/orvo-synth.lv2"
clap="$bin/bin/orvo-synth.clap"

# The bank as the plugin saves it, after loading the test bank.
"$host" --format lv2 --plugin "$lv2" --bank-in "$src/tests/plugin/performance_bank.toml" \
  --bank-out "$work/bank.toml"
# The plugin plays the master as the bank writes it: no level set by the build.
"$bin/tools/orvo/orvo" build "$work/bank.toml" -o "$work/performance.orvo" --loudness off
"$bin/tools/orvo/orvo" render "$work/performance.orvo" --float -o "$work/reference.wav" >/dev/null

blocks=1,7,64,128,441,4096
"$host" --format lv2 --plugin "$lv2" --bank-in "$work/bank.toml" --midi "$work/performance.mid" \
  --reference "$work/reference.wav" --blocks "$blocks"
"$host" --format clap --plugin "$clap" --bank-in "$work/bank.toml" --midi "$work/performance.mid" \
  --reference "$work/reference.wav" --blocks "$blocks"
