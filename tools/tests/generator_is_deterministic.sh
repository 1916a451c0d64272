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
# Reduced-representation reads start at a cut C-CGG site (CGG, or TGG once
# converted), the same for the same seed; paired runs write both mates.
python3 "$gen" rrbs --reference "$tmp/a.fa" --count 40 --length 30 --seed 4 --paired --out "$tmp/m1.fq" --out-b "$tmp/m2.fq" --truth "$tmp/m.tsv"
python3 "$gen" rrbs --reference "$tmp/a.fa" --count 40 --length 30 --seed 4 --paired --out "$tmp/n1.fq" --out-b "$tmp/n2.fq" --truth "$tmp/n.tsv"
cmp "$tmp/m1.fq" "$tmp/n1.fq" && cmp "$tmp/m2.fq" "$tmp/n2.fq" && cmp "$tmp/m.tsv" "$tmp/n.tsv"
[ "$(awk 'NR % 4 == 2' "$tmp/m1.fq" | grep -cv '^[CT]GG')" -eq 0 ]
[ "$(wc -l < "$tmp/m2.fq")" -eq 160 ]
# The read lies inside its fragment.
awk -F'\t' '$3 < $5 || $3 + 30 > $5 + $6 { exit 1 }' "$tmp/m.tsv"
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
python3 "$gen" reads --reference "$tmp/a.fa" --count 20 --length 30 --seed 4 --format csfasta --bisulfite \
  --colour-error-rate 0.05 --out "$tmp/c1.csfasta" --qual "$tmp/c1.qual"
python3 "$gen" reads --reference "$tmp/a.fa" --count 20 --length 30 --seed 4 --format csfasta --bisulfite \
  --colour-error-rate 0.05 --out "$tmp/c2.csfasta" --qual "$tmp/c2.qual"
cmp "$tmp/c1.csfasta" "$tmp/c2.csfasta" && cmp "$tmp/c1.qual" "$tmp/c2.qual"
# A primer T and 30 colours a read, 30 qualities a read.
[ "$(grep -v '^>' "$tmp/c1.csfasta" | grep -cE '^T[0-3]{30}$')" -eq 20 ]
[ "$(grep -v '^>' "$tmp/c1.qual" | awk '{ print NF }' | sort -u)" = 30 ]
python3 "$gen" variant-sam --reference "$tmp/a.fa" --count 60 --length 40 --snp-rate 0.01 --indel-rate 0.005 --het 0.3 --seed 6 --out "$tmp/v1.sam" --truth "$tmp/v1.tsv"
python3 "$gen" variant-sam --reference "$tmp/a.fa" --count 60 --length 40 --snp-rate 0.01 --indel-rate 0.005 --het 0.3 --seed 6 --out "$tmp/v2.sam" --truth "$tmp/v2.tsv"
cmp "$tmp/v1.sam" "$tmp/v2.sam"
cmp "$tmp/v1.tsv" "$tmp/v2.tsv"
[ "$(grep -vc '^@' "$tmp/v1.sam")" -eq 60 ]
grep -q $'\tINS\t' "$tmp/v1.tsv"
grep -q $'\tDEL\t' "$tmp/v1.tsv"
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
# Adaptor reads: the same files for the same seed; each adaptor of the
# truth file is one of the two adaptors (or its reverse complement), with at
# most one substitution.
for run in 1 2; do
  python3 "$gen" adaptor-reads --count 100 --length 60 --seed 5 --bisulfite \
    --adaptors-out "$tmp/ad$run.fa" --out "$tmp/ar$run.fq" --truth "$tmp/at$run.tsv"
done
cmp "$tmp/ad1.fa" "$tmp/ad2.fa" && cmp "$tmp/ar1.fq" "$tmp/ar2.fq" && cmp "$tmp/at1.tsv" "$tmp/at2.tsv"
python3 - "$tmp/ad1.fa" "$tmp/ar1.fq" "$tmp/at1.tsv" <<'PY'
import sys
adaptors = [l.strip() for l in open(sys.argv[1]) if not l.startswith(">")]
rc = lambda s: s.translate(str.maketrans("ACGT", "TGCA"))[::-1]
reads = open(sys.argv[2]).read().split("\n")[1::4]
for read, line in zip(reads, open(sys.argv[3])):
    name, first, last, strand = line.split()
    first, last = int(first), int(last)
    if first == 0:
        continue
    piece = read[first - 1:last]
    assert last - first + 1 >= 20, line
    best = min(sum(x != y for x, y in zip(piece, a if strand == "+" else rc(a))) for a in adaptors)
    assert best <= 1, line
PY
echo "generator ok"
