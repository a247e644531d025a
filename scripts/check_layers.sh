#!/usr/bin/env bash
# Lists the include edges between the folders of src/ and fails when one
# points up the layer order, so that a library can only use those below it:
#
#   app -> host -> bridge -> manifest -> mcp -> wire -> json -> platform -> version
#
# Usage: scripts/check_layers.sh [-v]   (-v also prints every allowed edge)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
layers=(version platform json wire mcp manifest bridge host app)
declare -A rank
for i in "${!layers[@]}"; do rank[${layers[$i]}]=$i; done

status=0
declare -A seen
while IFS=: read -r file _ target; do
  from=${file#"$root/src/"}; from=${from%%/*}
  to=${target%%/*}
  [ "$from" = "$to" ] && continue
  if [ -z "${rank[$from]+x}" ] || [ -z "${rank[$to]+x}" ]; then
    echo "unknown layer in $file: includes $target" >&2; status=1; continue
  fi
  if [ "${rank[$to]}" -gt "${rank[$from]}" ]; then
    echo "upward include: ${file#"$root/"} includes \"$target\" ($from may not use $to)" >&2
    status=1
  fi
  seen["$from -> $to"]=1
done < <(grep -rHoE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[a-z_]+/[^"]+"' "$root/src" \
           | sed -E 's/:[[:space:]]*#[[:space:]]*include[[:space:]]+"/::/; s/"$//')

if [ "${1:-}" = "-v" ]; then
  printf '%s\n' "${!seen[@]}" | sort
fi
[ $status -eq 0 ] && echo "layers: no upward include"
exit $status
