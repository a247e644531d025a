#!/usr/bin/env bash
# Runs clang-tidy with the committed .clang-tidy over the sources of src/ and
# tools/ that BUILD compiles, and fails on any finding. BUILD is a configured
# and built native tree: its compile_commands.json gives each file's flags,
# and its generated headers must exist. The Win32 sources do not compile
# natively and are left out with the rest of what the build does not compile.
#
# Usage: scripts/check_tidy.sh BUILD [JOBS]   (JOBS defaults to the core count)
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:?usage: check_tidy.sh BUILD [JOBS]}
jobs=${2:-$(nproc)}
tidy=clang-tidy-14
command -v "$tidy" >/dev/null || { echo "tidy: $tidy is not installed" >&2; exit 2; }
[ -f "$build/compile_commands.json" ] || { echo "tidy: no $build/compile_commands.json" >&2; exit 2; }
mapfile -t files < <(sed -nE 's/^ *"file": *"(.*)",?$/\1/p' "$build/compile_commands.json" \
                       | grep -E "^$root/(src|tools)/" | sort -u)
[ ${#files[@]} -gt 0 ] || { echo "tidy: no file of src/ or tools/ in $build" >&2; exit 2; }
# One file per run, as many runs at once as there are cores: a file takes
# seconds, mostly in the headers it includes. Only the findings are shown.
printf '%s\n' "${files[@]}" \
  | xargs -P "$jobs" -n 1 "$tidy" -p "$build" --quiet --warnings-as-errors='*' 2> >(
      grep -vE '^[0-9]+ (warning|error)s? (and [0-9]+ (warning|error)s? )?(generated|treated as errors)\.?$' >&2)
status=$?
if [ $status -ne 0 ]; then
  echo "tidy: findings above" >&2
  exit 1
fi
echo "tidy: ${#files[@]} files, no finding"
