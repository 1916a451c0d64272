#!/usr/bin/env bash
# Benchmark of tulk: aligns generated SOLiD colour-space reads (plain and
# bisulfite, with colour errors) against a generated genome at 1, 2, 4 and 8
# threads and prints, for each, the wall time, the CPU time, the speed-up
# over 1 thread, reads per second and peak memory, then the shares of reads
# at their true position and placed only elsewhere. The thread counts are
# run in alternating order (rising, then falling, ...) and the best wall
# time of the rounds is kept, since the machine may be shared; the load
# average is printed beside every run. Every thread count must write the
# same output files byte for byte. Never run as a test.
#
#   bench/tulk_align.sh [READS] [GENOME_LENGTH] [COLOUR_ERROR_RATE] [ROUNDS]
# Defaults: 1000000 reads of 50 colours, a genome of 4 Mb in 4 contigs, 2 %,
# 2 rounds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
reads=${1:-1000000}
genome=${2:-4000000}
errors=${3:-0.02}
rounds=${4:-2}
trim=3
thread_counts=(1 2 4 8)

cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target tulk >/dev/null
tulk="$root/build/bin/tulk"
work=$(mktemp -d /tmp/tulk_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
gen="$root/tools/gen_data.py"

python3 "$gen" reference --length "$genome" --chroms 4 --seed 61 --out "$work/ref.fa"
python3 "$gen" reads --reference "$work/ref.fa" --count "$reads" --length 50 --seed 62 --format csfasta \
  --colour-error-rate "$errors" --both-strands --out "$work/plain.csfasta" --qual "$work/plain.qual" \
  --truth "$work/plain.truth"
python3 "$gen" reads --reference "$work/ref.fa" --count "$reads" --length 50 --seed 63 --format csfasta \
  --colour-error-rate "$errors" --both-strands --bisulfite --out "$work/bis.csfasta" --qual "$work/bis.qual" \
  --truth "$work/bis.truth"

load() { cut -d' ' -f1 /proc/loadavg; }

# run KIND THREADS ROUND: one timed run; its wall and CPU seconds and the
# load before it go to $work/time_KIND_THREADS_ROUND.
run() {
  local kind=$1 threads=$2 round=$3 mode=""
  [ "$kind" = bis ] && mode="-v 2"
  local out="$work/out_${kind}_$threads"
  local before
  before=$(load)
  rm -rf "$out"
  /usr/bin/time -f "%e %U %S %M" -o "$work/time" "$tulk" -p -r "$work/ref.fa" -c "$work/$kind.csfasta" \
    -q "$work/$kind.qual" -d "$out" -T "$threads" -x "$trim" $mode >/dev/null
  read -r wall user sys kb < "$work/time"
  echo "$wall $(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }') $kb $before" \
    > "$work/time_${kind}_${threads}_$round"
}

echo "tulk, $reads reads of 50 colours, $errors colour errors, genome of $genome bases (generated)"
echo "best wall time of $rounds alternating rounds; load = 1-minute load average before the run"
for kind in plain bis; do
  for ((round = 0; round < rounds; ++round)); do
    order=("${thread_counts[@]}")
    if ((round % 2 == 1)); then
      order=()
      for ((i = ${#thread_counts[@]} - 1; i >= 0; --i)); do order+=("${thread_counts[i]}"); done
    fi
    for threads in "${order[@]}"; do
      run "$kind" "$threads" "$round"
    done
  done
done

printf '%-6s %7s %9s %9s %8s %10s %8s %s\n' kind threads wall_s cpu_s speedup reads/s peak_MB "load (each round)"
for kind in plain bis; do
  base=""
  for threads in "${thread_counts[@]}"; do
    best="" cpu="" kb="" loads=""
    for ((round = 0; round < rounds; ++round)); do
      read -r w c k l < "$work/time_${kind}_${threads}_$round"
      loads+="$l "
      if [ -z "$best" ] || awk -v a="$w" -v b="$best" 'BEGIN { exit !(a < b) }'; then
        best=$w cpu=$c kb=$k
      fi
    done
    [ -z "$base" ] && base=$best
    speedup=$(awk -v b="$base" -v w="$best" 'BEGIN { printf "%.2f", (w > 0 ? b / w : 0) }')
    rate=$(awk -v n="$reads" -v s="$best" 'BEGIN { printf "%.0f", (s > 0 ? n / s : 0) }')
    printf '%-6s %7s %9s %9s %8s %10s %8s %s\n' "$kind" "$threads" "$best" "$cpu" "$speedup" "$rate" \
      "$((kb / 1024))" "$loads"
  done
done

for kind in plain bis; do
  acc=$(python3 "$root/tools/tulk_accuracy.py" "$work/out_${kind}_1" "$work/$kind.truth" "$trim")
  echo "$kind accuracy: at true position $(echo "$acc" | awk '{print $4}'), placed only elsewhere $(echo "$acc" | awk '{print $6}')"
  for threads in "${thread_counts[@]:1}"; do
    diff -r "$work/out_${kind}_1" "$work/out_${kind}_$threads" >/dev/null \
      || echo "  $kind: the output files of 1 and $threads threads differ"
  done
done
