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
# Spliced reads: the same files for the same seed; each read joins the
# bases before and after its intron, which starts with GT and ends with AG.
python3 "$gen" spliced --introns 5 --count 30 --length 60 --seed 2 --reference-out "$tmp/sr1.fa" --out "$tmp/sp1.fq" --truth "$tmp/j1.tsv"
python3 "$gen" spliced --introns 5 --count 30 --length 60 --seed 2 --reference-out "$tmp/sr2.fa" --out "$tmp/sp2.fq" --truth "$tmp/j2.tsv"
cmp "$tmp/sp1.fq" "$tmp/sp2.fq"
cmp "$tmp/j1.tsv" "$tmp/j2.tsv"
python3 - "$tmp/sr1.fa" "$tmp/sp1.fq" "$tmp/j1.tsv" <<'PY'
import sys
ref = "".join(l.strip() for l in open(sys.argv[1]) if not l.startswith(">"))
reads = open(sys.argv[2]).read().split("\n")[1::4]
for read, line in zip(reads, open(sys.argv[3])):
    name, chrom, donor, acceptor = line.split("\t")
    donor, acceptor = int(donor), int(acceptor)
    assert ref[donor:donor + 2] == "GT" and ref[acceptor - 3:acceptor - 1] == "AG", line
    joined = ref[:donor] + ref[acceptor - 1:]
    assert read in joined, name
PY
echo "generator ok"
