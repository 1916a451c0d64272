#!/usr/bin/env bash
# The generator must give the same files for the same seed, and different
# files for another seed; reads must lie inside the reference.
set -euo pipefail
gen="$1/gen_data.py"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
python3 "$gen" reference --length 20000 --chroms 2 --n-runs 2 --a-runs 2 --duplicate 300 --seed 7 --out "$tmp/a.fa"
python3 "$gen" reference --length 20000 --chroms 2 --n-runs 2 --a-runs 2 --duplicate 300 --seed 7 --out "$tmp/b.fa"
python3 "$gen" reference --length 20000 --chroms 2 --seed 8 --out "$tmp/c.fa"
cmp "$tmp/a.fa" "$tmp/b.fa"
! cmp -s "$tmp/a.fa" "$tmp/c.fa"
[ "$(grep -c '^>' "$tmp/a.fa")" -eq 2 ]
python3 "$gen" reads --reference "$tmp/a.fa" --count 50 --length 40 --seed 3 --both-strands --out "$tmp/r.fq" --truth "$tmp/t.tsv"
[ "$(wc -l < "$tmp/r.fq")" -eq 200 ]
[ "$(wc -l < "$tmp/t.tsv")" -eq 50 ]
python3 "$gen" reads --reference "$tmp/a.fa" --count 20 --length 30 --seed 4 --format csfasta --bisulfite \
  --colour-error-rate 0.05 --out "$tmp/c1.csfasta" --qual "$tmp/c1.qual"
python3 "$gen" reads --reference "$tmp/a.fa" --count 20 --length 30 --seed 4 --format csfasta --bisulfite \
  --colour-error-rate 0.05 --out "$tmp/c2.csfasta" --qual "$tmp/c2.qual"
cmp "$tmp/c1.csfasta" "$tmp/c2.csfasta" && cmp "$tmp/c1.qual" "$tmp/c2.qual"
# A primer T and 30 colours a read, 30 qualities a read.
[ "$(grep -v '^>' "$tmp/c1.csfasta" | grep -cE '^T[0-3]{30}$')" -eq 20 ]
[ "$(grep -v '^>' "$tmp/c1.qual" | awk '{ print NF }' | sort -u)" = 30 ]
echo "generator ok"
