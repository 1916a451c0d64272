#!/usr/bin/env bash
# Benchmark of quarnel: aligns generated reduced-representation bisulfite
# reads (fragment ends cut at C-CGG, converted, with a little sequencing
# error) against a generated genome at 1, 2, 4 and 8 threads, single-end and
# paired, and prints the median time of the rounds, reads per second, the
# speed-up over 1 thread, the CPU seconds used (user and system), peak
# memory and the shares of reads placed at their true start and placed
# elsewhere. Every thread count must write the
# bytes 1 thread writes. The rounds alternate the order of the thread
# counts, as the machine is shared; the load average is printed beside the
# figures. Never run as a test.
#
#   bench/quarnel_align.sh [READS] [GENOME_LENGTH] [single|paired|both] [ROUNDS]
# Defaults: 1,000,000 reads (pairs) of 36 bases, a genome of 5,000,000 bases
# in 4 sequences, both modes, 3 rounds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
count=${1:-1000000}
genome=${2:-5000000}
modes=${3:-both}
rounds=${4:-3}
length=36
threads_list=(1 2 4 8)
[ "$modes" = both ] && modes="single paired"

cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target quarnel >/dev/null
work=$(mktemp -d /tmp/quarnel_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

python3 "$root/tools/gen_data.py" reference --length "$genome" --chroms 4 --n-runs 5 \
  --duplicate 2000 --seed 61 --out "$work/ref.fa"

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for mode in $modes; do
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

  echo "quarnel $mode-end, $count reads of $length bases, genome of $genome bases (generated, seeds 61/67)," \
       "$rounds rounds; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  rm -f "$work"/secs_* "$work"/kb_* "$work"/cpu_*
  for ((round = 1; round <= rounds; ++round)); do
    order=("${threads_list[@]}")
    if ((round % 2 == 0)); then
      order=(8 4 2 1)
    fi
    for threads in "${order[@]}"; do
      out="$work/out_$threads.sam"
      start=$(date +%s.%N)
      /usr/bin/time -f '%M %U %S' -o "$work/time" \
        "$root/build/bin/quarnel" "${queries[@]}" -d "$work/ref.fa" -o "$out" -p "$threads" >"$work/log"
      end=$(date +%s.%N)
      awk -v s="$start" -v e="$end" 'BEGIN { print e - s }' >>"$work/secs_$threads"
      read -r kb user sys < <(tail -n 1 "$work/time")
      echo "$kb" >>"$work/kb_$threads"
      awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }' >>"$work/cpu_$threads"
    done
  done

  read -r right wrong < <(python3 "$root/bench/quarnel_accuracy.py" "$work/truth.tsv" "$work/out_1.sam")
  one=$(median <"$work/secs_1")
  printf '%-8s %10s %12s %9s %8s %10s %10s %10s\n' threads seconds reads/s speed-up cpu_s peak_MiB right wrong
  for threads in "${threads_list[@]}"; do
    secs=$(median <"$work/secs_$threads")
    kb=$(sort -n "$work/kb_$threads" | tail -n 1)
    cpu=$(median <"$work/cpu_$threads")
    awk -v t="$threads" -v d="$secs" -v one="$one" -v n="$count" -v c="$cpu" -v kb="$kb" -v r="$right" -v w="$wrong" \
      'BEGIN { printf "%-8s %10.2f %12.0f %8.2fx %8.2f %10.1f %10s %10s\n", t, d, n / d, one / d, c, kb / 1024, r, w }'
  done
  echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
  for threads in "${threads_list[@]}"; do
    if ! cmp -s "$work/out_1.sam" "$work/out_$threads.sam"; then
      echo "$threads threads wrote other bytes than 1 thread" >&2
      exit 1
    fi
  done
  echo "every thread count wrote the bytes of 1 thread"
done
