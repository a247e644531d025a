#!/usr/bin/env bash
# Fails when a tracked C++ file of src/ tools/ tests/ bench/ fuzz/ differs
# from what clang-format makes of it with the committed .clang-format, and
# names each line that would change. `clang-format-14 -i FILE` fixes one.
#
# Usage: scripts/check_format.sh
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root" || exit 2
# The version is pinned: another one formats some constructs differently.
format=clang-format-14
command -v "$format" >/dev/null || { echo "format: $format is not installed" >&2; exit 2; }
mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'src/*.def' 'tools/*.cpp' 'tools/*.h' 'tests/*.cpp' \
                       'tests/*.h' 'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h')
[ ${#files[@]} -gt 0 ] || { echo "format: no C++ file found (not a git checkout?)" >&2; exit 2; }
if ! "$format" --dry-run --Werror "${files[@]}"; then
  echo "format: the files above drift from .clang-format; run $format -i on them" >&2
  exit 1
fi
echo "format: ${#files[@]} files as .clang-format has them"
