#!/usr/bin/env python3
"""What a run of vorn -program genotype got wrong, against the truth.

    genotype_misses.py VARIANTS CALLS [WIDE_CALLS]

VARIANTS is the generator's truth (name, position, kind, ref, alt, zygosity),
CALLS the result lines of the run under test. A result line is a SNP call
when its allele text holds a base other than the reference letter.

Prints one summary line each for:
- the false SNP calls: how many reads show their alternative base, their
  coverage (the four base counts), and how many lie within 60 bases of a
  true in-del;
- the missed SNPs: their coverage as a run with a wider range (WIDE_CALLS,
  for example -f 0.2 -p 0.001) reports it (those it has no line for count as
  not seen), and the lowest coverage of any SNP call of the run under test.
"""
import collections
import sys

NEAR = 60


def read_calls(path):
    calls = {}
    with open(path) as f:
        for line in f:
            x = line.rstrip("\n").split("\t")
            if len(x) < 8:
                continue
            counts = dict(zip("ACGT", (float(v) for v in x[3:7])))
            ref = x[2].upper()
            alt = next((a for a in x[7] if a in "ACGT" and a != ref), None)
            calls[(x[0], int(x[1]))] = (alt, counts)
    return calls


def spread(values):
    if not values:
        return "-"
    return " ".join(f"{k}:{n}" for k, n in sorted(collections.Counter(values).items()))


def main(argv):
    if len(argv) not in (3, 4):
        sys.exit(__doc__)
    snps, indels = {}, collections.defaultdict(list)
    with open(argv[1]) as f:
        for line in f:
            x = line.rstrip("\n").split("\t")
            if x[2] == "SNP":
                snps[(x[0], int(x[1]))] = x[4]
            else:
                indels[x[0]].append(int(x[1]))
    calls = read_calls(argv[2])
    wide = read_calls(argv[3]) if len(argv) == 4 else {}

    alt_reads, coverage, near = [], [], 0
    lowest = None
    for (name, pos), (alt, counts) in calls.items():
        if alt is None:
            continue
        depth = int(sum(counts.values()))
        lowest = depth if lowest is None else min(lowest, depth)
        if snps.get((name, pos)) == alt:
            continue
        alt_reads.append(int(counts[alt]))
        coverage.append(depth)
        near += any(abs(at - pos) < NEAR for at in indels[name])
    print(f"false SNPs {len(alt_reads)}: within {NEAR} bases of a true in-del {near}; "
          f"reads with the false base (reads:calls) {spread(alt_reads)}; coverage {spread(coverage)}")

    missed = []
    for key, alt in snps.items():
        call = calls.get(key)
        if call is not None and call[0] == alt:
            continue
        other = wide.get(key)
        missed.append(int(sum(other[1].values())) if other else "-")
    shown = spread([m for m in missed if m != "-"])
    unseen = sum(m == "-" for m in missed)
    print(f"missed SNPs {len(missed)}: coverage (coverage:SNPs) {shown}" + (f"; not seen at all {unseen}" if unseen else "")
          + f"; lowest coverage of a SNP call {lowest if lowest is not None else '-'}")


if __name__ == "__main__":
    main(sys.argv)
