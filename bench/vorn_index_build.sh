#!/usr/bin/env bash
# Benchmark of vorn's seed index build: generates a reference with the
# project's generator, builds the index with the default seed pattern and
# prints the build time and the peak memory. Never run as a test.
#
#   bench/vorn_index_build.sh [LENGTH] [CPU] [BISULFITE 0|1]
# Defaults: a 20 Mb reference, 4 threads, no bisulfite copy.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
length=${1:-20000000}
cpu=${2:-4}
bisulfite=${3:-0}

"$root/scripts/build.sh" release >/dev/null
work=$(mktemp -d /tmp/vorn_index_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

python3 "$root/tools/gen_data.py" reference --length "$length" --seed 17 --chroms 4 \
  --n-runs 5 --a-runs 5 --duplicate 20000 --out "$work/ref.fa"

libs="$root/build/vorn/index/libvorn_index.a $root/build/vorn/common/libvorn_common.a"
g++ -std=c++20 -O2 -I"$root" "$root/bench/vorn_index_build.cpp" \
  $libs -pthread -o "$work/vorn_index_build"

echo "vorn index build, reference of $length bases (generated, seed 17)"
"$work/vorn_index_build" "$work/ref.fa" "$cpu" 1111110111111 "$bisulfite"
