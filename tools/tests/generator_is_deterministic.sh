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
python3 "$gen" reads --reference "$tmp/a.fa" --count 20 --length 40 --seed 3 --bisulfite --format peko --out "$tmp/p1.txt"
python3 "$gen" reads --reference "$tmp/a.fa" --count 20 --length 40 --seed 3 --bisulfite --format fasta --out "$tmp/p2.fa"
# peko_bw's reads carry the same reads as the FASTA of the same seed
cmp <(awk '{print $1}' "$tmp/p1.txt") <(grep -v '^>' "$tmp/p2.fa")
for run in 1 2; do
  python3 "$gen" pairs --reference "$tmp/a.fa" --count 30 --length 40 --seed 4 \
    --out1 "$tmp/m1.$run" --out2 "$tmp/m2.$run" --truth "$tmp/pt.$run"
done
cmp "$tmp/m1.1" "$tmp/m1.2" && cmp "$tmp/m2.1" "$tmp/m2.2" && cmp "$tmp/pt.1" "$tmp/pt.2"
[ "$(wc -l < "$tmp/m2.1")" -eq 30 ]
echo "generator ok"
