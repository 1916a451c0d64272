#!/usr/bin/env python3
"""Deterministic test-data generator for the toolkit.

Every output depends only on the arguments and the seed, so tests and
benchmarks can make the same inputs on any machine.

  gen_data.py reference --length 100000 --seed 1 [--chroms 2] [--n-runs 3]
              [--a-runs 2] [--duplicate 500] [--repeat 5000 --copies 200]
              [--line 60] --out ref.fa
  gen_data.py reads --reference ref.fa --count 1000 --length 50 --seed 2
              [--format fastq|fasta] [--phred 33|64] [--bisulfite]
              [--methylation 0.7] [--mismatch-rate 0.01] [--both-strands]
              --out reads.fq [--truth truth.tsv]

The truth file holds one line per read: name, reference name, 1-based
start, strand (+/-), and for bisulfite reads the number of converted Cs.
"""
import argparse
import random
import sys

BASES = "ACGT"
COMPLEMENT = str.maketrans("ACGTNacgtn", "TGCANtgcan")


def revcomp(seq):
    return seq.translate(COMPLEMENT)[::-1]


def make_reference(args):
    rng = random.Random(args.seed)
    records = []
    per_chrom = max(1, args.length // args.chroms)
    for c in range(args.chroms):
        seq = [rng.choice(BASES) for _ in range(per_chrom)]
        # N gaps of 50..500 bases
        for _ in range(args.n_runs):
            run = rng.randint(50, 500)
            if run >= len(seq):
                continue
            start = rng.randrange(0, len(seq) - run)
            seq[start:start + run] = ["N"] * run
        # runs of A of 12..40 bases
        for _ in range(args.a_runs):
            run = rng.randint(12, 40)
            if run >= len(seq):
                continue
            start = rng.randrange(0, len(seq) - run)
            seq[start:start + run] = ["A"] * run
        # an exact duplicate of a segment elsewhere in the sequence
        if args.duplicate and 2 * args.duplicate < len(seq):
            src = rng.randrange(0, len(seq) - args.duplicate)
            dst = rng.randrange(0, len(seq) - args.duplicate)
            seq[dst:dst + args.duplicate] = seq[src:src + args.duplicate]
        # one sequence present --copies times, one copy in each of as many
        # equal slots of the chromosome
        if args.repeat and args.copies > 1 and args.repeat * args.copies <= len(seq):
            slot = len(seq) // args.copies
            starts = [c * slot + rng.randrange(0, slot - args.repeat + 1)
                      for c in range(args.copies)]
            segment = seq[starts[0]:starts[0] + args.repeat]
            for start in starts[1:]:
                seq[start:start + args.repeat] = segment
        records.append((f"chr{c + 1}", "".join(seq)))
    with open(args.out, "w") as out:
        for name, seq in records:
            out.write(f">{name}\n")
            for i in range(0, len(seq), args.line):
                out.write(seq[i:i + args.line] + "\n")


def read_fasta(path):
    records = []
    name, parts = None, []
    with open(path) as f:
        for line in f:
            line = line.rstrip("\r\n")
            if line.startswith(">"):
                if name is not None:
                    records.append((name, "".join(parts)))
                name, parts = line[1:].split()[0] if len(line) > 1 else "", []
            elif line:
                parts.append(line.upper())
    if name is not None:
        records.append((name, "".join(parts)))
    return records


def bisulfite(seq, rng, methylation):
    """Convert unmethylated C to T on the read's strand; CpG Cs stay C with
    probability `methylation`, other Cs are always converted."""
    out = list(seq)
    converted = 0
    for i, b in enumerate(seq):
        if b != "C":
            continue
        cpg = i + 1 < len(seq) and seq[i + 1] == "G"
        if cpg and rng.random() < methylation:
            continue
        out[i] = "T"
        converted += 1
    return "".join(out), converted


def make_reads(args):
    rng = random.Random(args.seed)
    refs = [(n, s) for n, s in read_fasta(args.reference) if len(s) >= args.length]
    if not refs:
        sys.exit("no reference sequence is as long as the reads")
    weights = [len(s) for _, s in refs]
    offset = 33 if args.phred == 33 else 64
    out = open(args.out, "w")
    truth = open(args.truth, "w") if args.truth else None
    made = 0
    while made < args.count:
        name, seq = rng.choices(refs, weights=weights)[0]
        start = rng.randrange(0, len(seq) - args.length + 1)
        frag = seq[start:start + args.length]
        if "N" in frag:
            continue
        strand = "-" if args.both_strands and rng.random() < 0.5 else "+"
        if strand == "-":
            frag = revcomp(frag)
        converted = 0
        if args.bisulfite:
            frag, converted = bisulfite(frag, rng, args.methylation)
        read = list(frag)
        for i in range(len(read)):
            if rng.random() < args.mismatch_rate:
                read[i] = rng.choice([b for b in BASES if b != read[i]])
        read = "".join(read)
        rname = f"r{made + 1}"
        if args.format == "fastq":
            qual = "".join(chr(offset + rng.randint(20, 40)) for _ in read)
            out.write(f"@{rname}\n{read}\n+\n{qual}\n")
        else:
            out.write(f">{rname}\n{read}\n")
        if truth:
            truth.write(f"{rname}\t{name}\t{start + 1}\t{strand}\t{converted}\n")
        made += 1
    out.close()
    if truth:
        truth.close()


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = p.add_subparsers(dest="cmd", required=True)
    r = sub.add_parser("reference")
    r.add_argument("--length", type=int, required=True)
    r.add_argument("--seed", type=int, default=1)
    r.add_argument("--chroms", type=int, default=1)
    r.add_argument("--n-runs", type=int, default=0)
    r.add_argument("--a-runs", type=int, default=0)
    r.add_argument("--duplicate", type=int, default=0)
    r.add_argument("--repeat", type=int, default=0)
    r.add_argument("--copies", type=int, default=1)
    r.add_argument("--line", type=int, default=60)
    r.add_argument("--out", required=True)
    q = sub.add_parser("reads")
    q.add_argument("--reference", required=True)
    q.add_argument("--count", type=int, required=True)
    q.add_argument("--length", type=int, default=50)
    q.add_argument("--seed", type=int, default=2)
    q.add_argument("--format", choices=["fastq", "fasta"], default="fastq")
    q.add_argument("--phred", type=int, choices=[33, 64], default=33)
    q.add_argument("--bisulfite", action="store_true")
    q.add_argument("--methylation", type=float, default=0.7)
    q.add_argument("--mismatch-rate", type=float, default=0.0)
    q.add_argument("--both-strands", action="store_true")
    q.add_argument("--out", required=True)
    q.add_argument("--truth")
    args = p.parse_args(argv)
    if args.cmd == "reference":
        make_reference(args)
    else:
        make_reads(args)


if __name__ == "__main__":
    main()
