#!/usr/bin/env bash
# Formats every C and C++ source and header of the project in place, each by
# the .clang-format nearest to it.
set -euo pipefail
. "$(dirname "$0")/format-common.sh"
find_clang_format
cd "$root"
list_sources | xargs -0 -r -n 8 -P "$jobs" "$clang_format" -i --
