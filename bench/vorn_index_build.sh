#!/usr/bin/env bash
# Benchmark of vorn's seed index build: generates references with the
# project's generator (50 Mb and 200 Mb by default), builds the index with
# the default seed pattern at 1, 4 and 8 threads and prints the build time,
# the peak memory of each run and the 4-thread time against the 1-thread
# time. When Debian's minimap2 is there (installed when missing and the
# script runs as root), `minimap2 -x sr -d` indexes the same reference in
# the same run and its time is printed beside vorn's. Never run as a test.
#
#   bench/vorn_index_build.sh [LENGTHS] [THREADS] [BISULFITE 0|1]
# Defaults: "50000000 200000000", "1 4 8", no bisulfite copy.
# The machine may be shared: only figures of one run compare.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lengths=${1:-"50000000 200000000"}
threads=${2:-"1 4 8"}
bisulfite=${3:-0}

cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target vorn_index_build thread_capacity >/dev/null
bench_bin=$root/build/bench
work=$(mktemp -d /tmp/vorn_index_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

# What the machine gives to threads right now: a compute loop split over 4
# threads against the same loop on one (25 % when 4 cores are free).
awk -v one="$("$bench_bin/thread_capacity" 1)" -v four="$("$bench_bin/thread_capacity" 4)" \
  'BEGIN { printf "machine check: a compute loop at 4 threads takes %.0f %% of its 1-thread time\n", 100 * four / one }'

if ! command -v minimap2 >/dev/null && [ "$(id -u)" = 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y minimap2 >/dev/null 2>&1 || true
fi

for length in $lengths; do
  python3 "$root/tools/gen_data.py" reference --length "$length" --seed 17 --chroms 4 \
    --n-runs 5 --a-runs 5 --duplicate 20000 --out "$work/ref.fa"
  echo "== reference of $length bases (generated, seed 17), bisulfite $bisulfite"
  printf '%-8s %12s %12s\n' threads "build (s)" "peak (MB)"
  declare -A seconds=()
  for cpu in $threads; do
    out=$("$bench_bin/vorn_index_build" "$work/ref.fa" "$cpu" 1111110111111 "$bisulfite")
    build=$(sed -n 's/^index build time *: \([0-9.]*\) s$/\1/p' <<<"$out")
    peak=$(sed -n 's/^peak memory *: \([0-9.]*\) MB$/\1/p' <<<"$out")
    seconds[$cpu]=$build
    printf '%-8s %12s %12s\n' "$cpu" "$build" "$peak"
  done
  if [ -n "${seconds[1]:-}" ] && [ -n "${seconds[4]:-}" ]; then
    awk -v one="${seconds[1]}" -v four="${seconds[4]}" \
      'BEGIN { printf "4 threads / 1 thread : %.0f %% (target: at most 40 %%)\n", 100 * four / one }'
  fi
  if command -v minimap2 >/dev/null; then
    /usr/bin/time -o "$work/mm.time" -f '%e %M' \
      minimap2 -x sr -t 4 -d "$work/ref.mmi" "$work/ref.fa" >/dev/null 2>&1
    read -r mm_seconds mm_kb <"$work/mm.time"
    printf 'minimap2 -x sr -t 4 -d : %s s, peak %.0f MB\n' "$mm_seconds" "$(awk -v k="$mm_kb" 'BEGIN{print k/1024}')"
    if [ -n "${seconds[4]:-}" ]; then
      awk -v v="${seconds[4]}" -v m="$mm_seconds" \
        'BEGIN { printf "vorn at 4 threads / minimap2 : %.2f (target: at most 1)\n", v / m }'
    fi
  else
    echo "minimap2 not installed: no comparison"
  fi
  unset seconds
  rm -f "$work/ref.fa" "$work/ref.mmi"
done
