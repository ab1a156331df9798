#!/usr/bin/env bash
# The wide builds of the voice path define nothing the baseline could link
# to: every symbol they define lies in their width's namespace or in the
# inline namespace of the shared helpers built at that width. A shared inline
# function defined at large would be one copy for the whole program, and the
# linker might keep the AVX-512 one for a CPU without it.
# Arguments: width, then its objects as one ;-separated list; repeated.
set -euo pipefail
status=0
while (($# >= 2)); do
  width=$1
  IFS=';' read -r -a objects <<<"$2"
  shift 2
  for o in "${objects[@]}"; do
    stray=$(nm -C --defined-only "$o" | awk '$2 ~ /^[TWVDBRtwv]$/ { $1 = ""; $2 = ""; print }' |
      grep -v -E "orvo::($width|inline_$width)::|^ *(\.|_GLOBAL__|__)" | grep -v -E '^\s*$' || true)
    # Local symbols of anonymous namespaces are the file's own.
    stray=$(grep -v -E "orvo::$width::\(anonymous namespace\)" <<<"$stray" || true)
    if [[ -n "$stray" ]]; then
      echo "FAIL: $o ($width) defines outside its namespaces:"
      echo "$stray"
      status=1
    fi
  done
done
((status == 0)) && echo "wide objects keep to their namespaces"
exit $status
