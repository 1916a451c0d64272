#!/usr/bin/env bash
# Checks that every C and C++ source and header of the project is laid out as
# its .clang-format says. Prints the files that differ and exits 1 when there
# are any; scripts/format.sh rewrites them.
set -euo pipefail
. "$(dirname "$0")/format-common.sh"
find_clang_format

differing=$(cd "$root" && list_sources |
  xargs -0 -r -n 8 -P "$jobs" sh -c '
    cf=$1; shift
    for f in "$@"; do
      if ! out=$("$cf" --dry-run --Werror -- "$f" 2>&1 >/dev/null); then
        case $out in
          *clang-format-violations*) echo "$f" ;;
          *) echo "$f (clang-format failed: $(echo "$out" | head -n 1))" ;;
        esac
      fi
    done' sh "$clang_format" | LC_ALL=C sort)

if [ -n "$differing" ]; then
  echo "Files not formatted as .clang-format says (run scripts/format.sh):"
  echo "$differing" | sed 's/^/  /'
  exit 1
fi
echo "All C and C++ files are formatted."
