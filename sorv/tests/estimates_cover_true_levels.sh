#!/usr/bin/env bash
# Generated bisulfite reads with known methylation levels, taken through
# sorv unique, index and call: the intervals of the CpG cytosines must hold
# the true level at about the nominal rate, and unique must drop the reads
# with two alignments.
set -euo pipefail
sorv="$1"
tools="$2"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
python3 "$tools/gen_data.py" reference --length 24000 --chroms 2 --seed 31 --out "$tmp/ref.fa"
python3 "$tools/gen_data.py" bisulfite-sam --reference "$tmp/ref.fa" --count 12000 --length 60 \
  --ambiguous 0.02 --seed 32 --out "$tmp/reads.sam" --truth "$tmp/levels.tsv"
"$sorv" unique "$tmp/reads.sam" > "$tmp/unique"
ambiguous=$(grep -c 'IH:i:2' "$tmp/reads.sam" || true)
reads=$(wc -l < "$tmp/unique")
[ "$reads" -eq $((12000 - ambiguous / 2)) ] || { echo "unique kept $reads reads"; exit 1; }
args=()
for chrom in chr1 chr2; do
  "$sorv" index -r "$chrom" "$tmp/unique" "$tmp/ref.fa" > "$tmp/$chrom.index"
  "$sorv" call "$tmp/$chrom.index" > "$tmp/$chrom.calls"
  args+=("$chrom=$tmp/$chrom.calls")
done
python3 "$tools/methylation_coverage.py" --truth "$tmp/levels.tsv" --min-coverage 0.88 --max-coverage 0.98 "${args[@]}"
