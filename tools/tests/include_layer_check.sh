#!/usr/bin/env bash
# The include layering check on a two-library tree whose lower library
# includes the upper one twice (from the root and by a relative path): it
# reports both lines and fails; once the lower library links the upper one,
# the same tree passes.
set -euo pipefail
tools=$1
fixture=$tools/tests/include_layers
status=0
out=$(python3 "$tools/check_include_layers.py" "$fixture" "$fixture/one_way.txt") || status=$?
expected='low/back.cpp:3: includes "high/high.hpp" of high, but low (low_lib) does not link high_lib
low/tests/relative.cpp:3: includes "../../high/high.hpp" of high, but low (low_lib) does not link high_lib
2 include(s) against the library layering'
[ "$status" -eq 1 ] || { echo "status $status, expected 1"; exit 1; }
[ "$out" = "$expected" ] || { printf 'got:\n%s\nexpected:\n%s\n' "$out" "$expected"; exit 1; }
python3 "$tools/check_include_layers.py" "$fixture" "$fixture/both_ways.txt"
