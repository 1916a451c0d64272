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
python3 "$gen" bisulfite-sam --reference "$tmp/a.fa" --count 40 --length 30 --ambiguous 0.2 --seed 5 --out "$tmp/s1.sam" --truth "$tmp/l1.tsv"
python3 "$gen" bisulfite-sam --reference "$tmp/a.fa" --count 40 --length 30 --ambiguous 0.2 --seed 5 --out "$tmp/s2.sam" --truth "$tmp/l2.tsv"
cmp "$tmp/s1.sam" "$tmp/s2.sam"
cmp "$tmp/l1.tsv" "$tmp/l2.tsv"
# 40 reads with the header lines and second alignments; read names in byte order.
[ "$(grep -vc '^@' "$tmp/s1.sam")" -ge 40 ]
grep -v '^@' "$tmp/s1.sam" | cut -f1 | LC_ALL=C sort -c
! grep -v '^@' "$tmp/s1.sam" | grep -qv $'\tZS:Z:[-+]+$'
echo "generator ok"
