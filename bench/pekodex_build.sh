#!/usr/bin/env bash
# Benchmark of pekodex: builds both conversions of the BWT index (-G 1 then
# -G 2) of generated references and prints their wall time and peak memory.
# When bwa is installed, `bwa index` (which indexes both strands, so one run
# compares with the two conversions) runs on the same reference in the same
# run, alternating with pekodex, and the ratio is printed. Never run as a
# test.
#
#   bench/pekodex_build.sh [GENOME ...]
# With PEKODEX_BEFORE set to another pekodex binary (a build of an earlier
# version), that binary also builds both conversions in the same run, right
# after the current one, and its time, peak and ratio are printed too.
# Genomes (all by default):
#   plain50    50 Mb, 4 chromosomes, N gaps and runs of A, no duplicate
#   dup50      the same with a 1 Mb exact duplicate per chromosome
#   dup200     200 Mb, 4 chromosomes, a 1 Mb exact duplicate per chromosome
#   three200k  10 Mb, 2 chromosomes, each holding a 200 kb sequence three times
#   copies5k   10 Mb, one 5 kb sequence in 200 copies
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
genomes=("$@")
[ ${#genomes[@]} -gt 0 ] || genomes=(plain50 dup50 dup200 three200k copies5k)

cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target pekodex >/dev/null
work=$(mktemp -d /tmp/pekodex_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
before=${PEKODEX_BEFORE:-}
[ -z "$before" ] || [ -x "$before" ] || { echo "PEKODEX_BEFORE is not an executable: $before"; exit 1; }
have_bwa=0
command -v bwa >/dev/null && have_bwa=1
[ -x /usr/bin/time ] || { echo "bench needs /usr/bin/time (Debian package time)"; exit 1; }

generate() {
  local name=$1 out=$2
  local gen=(python3 "$root/tools/gen_data.py" reference --seed 23 --out "$out")
  case $name in
    plain50) "${gen[@]}" --length 50000000 --chroms 4 --n-runs 40 --a-runs 40 ;;
    dup50) "${gen[@]}" --length 50000000 --chroms 4 --n-runs 40 --a-runs 40 --duplicate 1000000 ;;
    dup200) "${gen[@]}" --length 200000000 --chroms 4 --n-runs 40 --a-runs 40 --duplicate 1000000 ;;
    three200k) "${gen[@]}" --length 10000000 --chroms 2 --repeat 200000 --copies 3 ;;
    copies5k) "${gen[@]}" --length 10000000 --repeat 5000 --copies 200 ;;
    *) echo "unknown genome $name"; exit 1 ;;
  esac
}

# Runs a command under /usr/bin/time; sets seconds and peak_kb.
timed() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@"
  read -r seconds peak_kb < "$work/time"
}

printf "%-10s %12s %14s %10s %14s %8s %10s" genome pekodex_s peak_MB B/base bwa_s ratio bwa_MB
[ -z "$before" ] && echo || printf " %10s %10s %10s\n" before_s before_MB before_r
for name in "${genomes[@]}"; do
  dir="$work/$name"
  mkdir -p "$dir/index" "$dir/bwa" "$dir/before"
  generate "$name" "$dir/ref.fa"
  # pekodex reads one sequence per file.
  awk -v d="$dir" '/^>/ { f = sprintf("%s/chr%03d.fa", d, ++n); print f > (d "/list") } { print > f }' \
    "$dir/ref.fa"
  bases=$(grep -v '^>' "$dir/ref.fa" | tr -d '\n' | wc -c)

  total=0 peak=0
  for conversion in 1 2; do
    log="$dir/pekodex-G$conversion.log"
    timed "$root/build/bin/pekodex" -r "$dir/list" -P "$dir/index" -G "$conversion" > "$log"
    tail -n 1 "$log" | grep -q "precalculated_seeds are done" || { echo "build failed"; exit 1; }
    total=$(echo "$total + $seconds" | bc)
    [ "$peak_kb" -gt "$peak" ] && peak=$peak_kb
    if [ "$have_bwa" = 1 ] && [ "$conversion" = 1 ]; then
      # bwa between the two conversions, so both tools see the same load.
      timed bwa index -p "$dir/bwa/ref" "$dir/ref.fa" > /dev/null 2>&1
      bwa_seconds=$seconds bwa_peak=$peak_kb
    fi
  done
  before_total=0 before_peak=0
  if [ -n "$before" ]; then
    for conversion in 1 2; do
      timed "$before" -r "$dir/list" -P "$dir/before" -G "$conversion" > "$dir/before.log"
      tail -n 1 "$dir/before.log" | grep -q "precalculated_seeds are done" || { echo "build failed"; exit 1; }
      before_total=$(echo "$before_total + $seconds" | bc)
      [ "$peak_kb" -gt "$before_peak" ] && before_peak=$peak_kb
    done
  fi
  bytes_per_base=$(echo "scale=2; $peak * 1024 / $bases" | bc)
  if [ "$have_bwa" = 1 ]; then
    ratio=$(echo "scale=2; $total / $bwa_seconds" | bc)
    printf "%-10s %12s %14s %10s %14s %8s %10s" "$name" "$total" "$((peak / 1024))" \
      "$bytes_per_base" "$bwa_seconds" "$ratio" "$((bwa_peak / 1024))"
  else
    printf "%-10s %12s %14s %10s %14s %8s %10s" "$name" "$total" "$((peak / 1024))" \
      "$bytes_per_base" - - -
  fi
  if [ -z "$before" ]; then
    echo
  elif [ "$have_bwa" = 1 ]; then
    printf " %10s %10s %10s\n" "$before_total" "$((before_peak / 1024))" \
      "$(echo "scale=2; $before_total / $bwa_seconds" | bc)"
  else
    printf " %10s %10s %10s\n" "$before_total" "$((before_peak / 1024))" -
  fi
  rm -rf "$dir"
done
echo "pekodex_s: -G 1 plus -G 2; peak: the larger of the two; ratio: pekodex_s / bwa_s"
[ -z "$before" ] || echo "before_*: the same for $before"
