#!/usr/bin/env bash
# Benchmark of tulk: aligns generated SOLiD colour-space reads (plain and
# bisulfite, with colour errors) against a generated genome at 1 and 4
# threads and prints reads per second, peak memory and the shares of reads
# at their true position and placed only elsewhere. Never run as a test.
#
#   bench/tulk_align.sh [READS] [GENOME_LENGTH] [COLOUR_ERROR_RATE]
# Defaults: 100000 reads of 50 colours, a genome of 4 Mb in 4 contigs, 2 %.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
reads=${1:-100000}
genome=${2:-4000000}
errors=${3:-0.02}
trim=3

"$root/scripts/build.sh" release >/dev/null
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

echo "tulk, $reads reads of 50 colours, $errors colour errors, genome of $genome bases (generated)"
printf '%-10s %7s %9s %12s %10s %8s %8s\n' kind threads seconds reads/s peak_MB true wrong
for kind in plain bis; do
  mode=""
  [ "$kind" = bis ] && mode="-v 2"
  for threads in 1 4; do
    out="$work/out_${kind}_$threads"
    /usr/bin/time -f "%e %M" -o "$work/time" "$tulk" -p -r "$work/ref.fa" -c "$work/$kind.csfasta" \
      -q "$work/$kind.qual" -d "$out" -T "$threads" -x "$trim" $mode >/dev/null
    read -r seconds kb < "$work/time"
    acc=$(python3 "$root/tools/tulk_accuracy.py" "$out" "$work/$kind.truth" "$trim")
    true_share=$(echo "$acc" | awk '{print $4}')
    wrong_share=$(echo "$acc" | awk '{print $6}')
    rate=$(awk -v n="$reads" -v s="$seconds" 'BEGIN { printf "%.0f", (s > 0 ? n / s : 0) }')
    printf '%-10s %7s %9s %12s %10s %8s %8s\n' "$kind" "$threads" "$seconds" "$rate" "$((kb / 1024))" \
      "$true_share" "$wrong_share"
  done
  cmp -s "$work/out_${kind}_1/alignments.txt" "$work/out_${kind}_4/alignments.txt" \
    || echo "  $kind: the alignments of 1 and 4 threads differ"
done
