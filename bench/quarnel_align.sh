#!/usr/bin/env bash
# Benchmark of quarnel: aligns generated reduced-representation bisulfite
# reads (fragment ends cut at C-CGG, converted, with a little sequencing
# error) against a generated genome at 1 and 4 threads, and prints reads per
# second, peak memory and the shares of reads placed at their true start and
# placed elsewhere. Never run as a test.
#
#   bench/quarnel_align.sh [READS] [GENOME_LENGTH] [single|paired]
# Defaults: 200000 reads of 36 bases, a genome of 5,000,000 bases in 4
# sequences, single-end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
count=${1:-200000}
genome=${2:-5000000}
mode=${3:-single}
length=36

cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target quarnel >/dev/null
work=$(mktemp -d /tmp/quarnel_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

python3 "$root/tools/gen_data.py" reference --length "$genome" --chroms 4 --n-runs 5 \
  --duplicate 2000 --seed 61 --out "$work/ref.fa"
if [ "$mode" = paired ]; then
  python3 "$root/tools/gen_data.py" rrbs --reference "$work/ref.fa" --count "$count" \
    --length "$length" --seed 67 --mismatch-rate 0.005 --paired \
    --out "$work/a.fq" --out-b "$work/b.fq" --truth "$work/truth.tsv"
  queries=(-a "$work/a.fq" -b "$work/b.fq")
else
  python3 "$root/tools/gen_data.py" rrbs --reference "$work/ref.fa" --count "$count" \
    --length "$length" --seed 67 --mismatch-rate 0.005 \
    --out "$work/a.fq" --truth "$work/truth.tsv"
  queries=(-a "$work/a.fq")
fi

echo "quarnel $mode-end, $count reads of $length bases, genome of $genome bases (generated, seeds 61/67)"
printf '%-8s %10s %12s %12s %10s %10s\n' threads seconds reads/s peak_MiB right wrong
for threads in 1 4; do
  out="$work/out_$threads.sam"
  start=$(date +%s.%N)
  /usr/bin/time -f '%M' -o "$work/time_$threads" \
    "$root/build/bin/quarnel" "${queries[@]}" -d "$work/ref.fa" -o "$out" -p "$threads" \
    >"$work/log_$threads"
  end=$(date +%s.%N)
  read -r right wrong < <(python3 "$root/bench/quarnel_accuracy.py" "$work/truth.tsv" "$out")
  awk -v t="$threads" -v s="$start" -v e="$end" -v n="$count" -v kb="$(tail -n 1 "$work/time_$threads")" \
      -v r="$right" -v w="$wrong" \
      'BEGIN { d = e - s; printf "%-8s %10.2f %12.0f %12.1f %10s %10s\n", t, d, n / d, kb / 1024, r, w }'
done
if cmp -s <(grep -v '^@' "$work/out_1.sam" | sort) <(grep -v '^@' "$work/out_4.sam" | sort); then
  echo "1 and 4 threads wrote the same set of lines"
else
  echo "1 and 4 threads wrote different lines" >&2
  exit 1
fi
