#!/usr/bin/env bash
# Benchmark of vorn's pairing tool: generates paired-end alignments with
# known fragment lengths, pairs them at 1 and 4 threads (both ends in one
# file, and in two files) and prints pairs per second, peak memory and the
# share of pairs classed as correct pairs at their true distance. Never run
# as a test.
#
#   bench/vorn_pairing.sh [PAIRS]      (default: one million pairs)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
pairs=${1:-1000000}

"$root/scripts/build.sh" release >/dev/null
work=$(mktemp -d /tmp/vorn_pairing_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

python3 "$root/tools/gen_paired_sam.py" --pairs "$pairs" --seed 41 --out "$work/both.sam" \
  --split "$work/f3.sam" "$work/r3.sam" --truth "$work/truth.tsv"

echo "vorn -program pairing, $pairs generated pairs (seed 41), paired-end orientation (-pe_type 0)"
printf '%-10s %-8s %12s %12s %14s\n' layout threads pairs/s "peak MB" "true distance"
for layout in one two; do
  for cpu in 1 4; do
    if [ "$layout" = one ]; then inputs="-sam1 $work/both.sam"; else inputs="-sam1 $work/f3.sam -sam2 $work/r3.sam"; fi
    /usr/bin/time -f '%e %M' -o "$work/time" "$root/build/bin/vorn" -program pairing $inputs -pe_type 0 \
      -unique_pair 1 -cpu "$cpu" -o "$work/${layout}${cpu}_" -log "$work/log" 2>/dev/null
    read -r seconds kb < "$work/time"
    # Of the generated pairs with one alignment per end on one reference, the
    # share classed as a unique correct pair at its distance: the fragment
    # length plus one (the tool counts one past the last base).
    share=$(awk -F'\t' 'NR==FNR { if ($2 == "pair") { truth[$1] = $3 + 1; n++ } next }
                        /^@/ { next }
                        $9 > 0 { split($1, a, "_"); if (truth[a[1]] == $9) ok++ }
                        END { printf "%.2f %%", 100 * ok / n }' "$work/truth.tsv" "$work/${layout}${cpu}_UNIQUE_PAIR")
    printf '%-10s %-8s %12.0f %12.0f %14s\n' "$layout" "$cpu" "$(echo "$pairs / $seconds" | bc -l)" \
      "$(echo "$kb / 1024" | bc -l)" "$share"
  done
done
echo "(true distance: share of the $(awk -F'\t' '$2 == "pair"' "$work/truth.tsv" | wc -l) pairs with one alignment per end on one reference; the others are singles, repeats and ends on two references)"
