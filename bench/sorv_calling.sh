#!/usr/bin/env bash
# Benchmark of sorv: generates bisulfite reads with known methylation levels
# and their true alignments as SAM, takes them through sorv unique, index
# and call, and prints the cytosines estimated per second of the call step,
# the time and peak memory of each step, and how often the intervals hold
# the true level. Never run as a test.
#
#   bench/sorv_calling.sh [READS] [LENGTH] [REFERENCE_LENGTH]
# Defaults: 400000 reads of 50 bases on a 1 Mb reference (about 20x).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
count=${1:-400000}
length=${2:-50}
reference=${3:-1000000}

"$root/scripts/build.sh" release >/dev/null
sorv="$root/build/bin/sorv"
work=$(mktemp -d /tmp/sorv_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

python3 "$root/tools/gen_data.py" reference --length "$reference" --seed 41 --out "$work/ref.fa"
python3 "$root/tools/gen_data.py" bisulfite-sam --reference "$work/ref.fa" --count "$count" \
  --length "$length" --ambiguous 0.02 --seed 43 --out "$work/reads.sam" --truth "$work/levels.tsv"

# Runs one step with its output to a file; sets seconds and peak_kb.
timed() {
  local out=$1; shift
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" > "$out"
    read -r seconds peak_kb < "$work/time"
  else
    local start; start=$(date +%s.%N)
    "$@" > "$out"
    seconds=$(python3 -c "import time; print(round(time.time() - $start, 3))")
    peak_kb="?"
  fi
}

echo "sorv, $count bisulfite reads of $length bases on a $reference-base reference (generated, seeds 41 and 43)"
timed "$work/unique" "$sorv" unique "$work/reads.sam"
echo "unique: $seconds s, peak memory $peak_kb KB, $(wc -l < "$work/unique") unique reads"
timed "$work/index" "$sorv" index "$work/unique" "$work/ref.fa"
echo "index: $seconds s, peak memory $peak_kb KB"
timed "$work/calls" "$sorv" call "$work/index"
cytosines=$(wc -l < "$work/calls")
rate=$(python3 -c "print(round($cytosines / max($seconds, 0.001)))")
echo "call: $seconds s, peak memory $peak_kb KB, $cytosines cytosines, $rate cytosines estimated per second"
python3 "$root/tools/methylation_coverage.py" --truth "$work/levels.tsv" "chr1=$work/calls"
