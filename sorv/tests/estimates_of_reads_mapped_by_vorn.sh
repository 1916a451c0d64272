#!/usr/bin/env bash
# Generated bisulfite reads with known methylation levels, mapped by vorn
# itself (-bisulfite) and taken through sorv unique, index and call: the
# intervals of the CpG cytosines must hold the true level at about the
# nominal rate.
set -euo pipefail
bin="$1"
tools="$2"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
python3 "$tools/gen_data.py" reference --length 24000 --chroms 2 --seed 31 --out "$tmp/ref.fa"
python3 "$tools/gen_data.py" bisulfite-sam --reference "$tmp/ref.fa" --count 12000 --length 60 \
  --seed 32 --out "$tmp/truth.sam" --truth "$tmp/levels.tsv"
# The reads as sequenced: reverse-strand lines turned back.
python3 - "$tmp/truth.sam" "$tmp/reads.fq" <<'PY'
import sys
complement = str.maketrans("ACGTN", "TGCAN")
with open(sys.argv[2], "w") as out:
    for line in open(sys.argv[1]):
        if line.startswith("@"):
            continue
        f = line.rstrip("\n").split("\t")
        seq, qual = f[9], f[10]
        if int(f[1]) & 16:
            seq, qual = seq.translate(complement)[::-1], qual[::-1]
        out.write(f"@{f[0]}\n{seq}\n+\n{qual}\n")
PY
"$bin/vorn" -d "$tmp/ref.fa" -fastq "$tmp/reads.fq" -bisulfite -trim 2 10 -sam -o "$tmp/reads.sam" \
  -log "$tmp/map.log"
"$bin/sorv" unique "$tmp/reads.sam" > "$tmp/unique"
args=()
for chrom in chr1 chr2; do
  "$bin/sorv" index -r "$chrom" "$tmp/unique" "$tmp/ref.fa" > "$tmp/$chrom.index"
  "$bin/sorv" call "$tmp/$chrom.index" > "$tmp/$chrom.calls"
  args+=("$chrom=$tmp/$chrom.calls")
done
python3 "$tools/methylation_coverage.py" --truth "$tmp/levels.tsv" --min-coverage 0.88 --max-coverage 0.98 "${args[@]}"
