#!/usr/bin/env bash
# Benchmark of pekodex: generates a reference with N gaps, runs of A and a
# megabase-scale exact duplicate, builds both conversions of its BWT index
# and prints the time and peak memory of each build. Never run as a test.
#
#   bench/pekodex_build.sh [LENGTH] [DUPLICATE]
# Defaults: a 50 Mb reference with a 1 Mb duplicated segment.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
length=${1:-50000000}
duplicate=${2:-1000000}

"$root/scripts/build.sh" release >/dev/null
work=$(mktemp -d /tmp/pekodex_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

python3 "$root/tools/gen_data.py" reference --length "$length" --seed 23 \
  --n-runs 40 --a-runs 40 --duplicate "$duplicate" --out "$work/ref.fa"
echo "$work/ref.fa" > "$work/list"
mkdir "$work/index"

echo "pekodex, reference of $length bases with a $duplicate-base duplicate (generated, seed 23)"
for conversion in 1 2; do
  log="$work/pekodex-G$conversion.log"
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f "%e %M" -o "$work/time" \
      "$root/build/bin/pekodex" -r "$work/list" -P "$work/index" -G "$conversion" > "$log"
    read -r seconds peak_kb < "$work/time"
  else
    start=$(date +%s.%N)
    "$root/build/bin/pekodex" -r "$work/list" -P "$work/index" -G "$conversion" > "$log"
    seconds=$(echo "$(date +%s.%N) - $start" | bc)
    peak_kb="?"
  fi
  tail -n 1 "$log" | grep -q "precalculated_seeds are done" || { echo "build failed"; exit 1; }
  echo "-G $conversion: ${seconds} s, peak memory ${peak_kb} KB"
done
du -sh "$work/index" | awk '{print "index directory: " $1}'
