#!/usr/bin/env python3
"""Deterministic test-data generator for the toolkit.

Every output depends only on the arguments and the seed, so tests and
benchmarks can make the same inputs on any machine.

  gen_data.py reference --length 100000 --seed 1 [--chroms 2] [--n-runs 3]
              [--a-runs 2] [--duplicate 500] [--line 60] --out ref.fa
  gen_data.py reads --reference ref.fa --count 1000 --length 50 --seed 2
              [--format fastq|fasta] [--phred 33|64] [--bisulfite]
              [--methylation 0.7] [--mismatch-rate 0.01] [--indel-rate 0.05]
              [--both-strands]
              --out reads.fq [--truth truth.tsv]

  gen_data.py bisulfite-sam --reference ref.fa --count 1000 --length 50
              --seed 3 [--ambiguous 0.02] --out reads.sam --truth levels.tsv
  gen_data.py spliced --introns 200 --count 20000 --length 75 --seed 4
              --reference-out ref.fa --out reads.fq --truth junctions.tsv

`spliced` writes one reference sequence of exons (300 to 700 bases)
separated by GT..AG introns (80 to 2000 bases) and reads that cross one
intron each, with at least 20 bases on either side. The truth file holds
one line per read: name, reference name, the 1-based last base before the
intron and the 1-based first base after it.

The truth file of `reads` holds one line per read: name, reference name,
1-based start, strand (+/-), and for bisulfite reads the number of
converted Cs.

`bisulfite-sam` gives every CpG cytosine of both strands a methylation
level drawn uniformly from [0, 1] (other cytosines are never methylated),
makes directional bisulfite reads whose cytosines stay C with their site's
level, adds sequencing errors at the rate their Phred qualities (20 to 40)
state, and writes their true alignments as SAM in the aligner's bisulfite
form: FLAG 0 with ZS:Z:++ for reads of the forward strand, FLAG 16 with
ZS:Z:-+ for reads of the reverse strand, SEQ and QUAL in reference
orientation. Read names sort in byte order. With --ambiguous a fraction of
the reads gets a second alignment elsewhere. The truth file holds one line
per CpG cytosine: reference name, 0-based position, strand, level.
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
        if args.indel_rate > 0 and rng.random() < args.indel_rate:
            # One small insertion or deletion inside the read; the read
            # keeps its length and its leftmost reference position.
            longer = seq[start:start + args.length + 3]
            if len(longer) == args.length + 3 and "N" not in longer and args.length > 40:
                at = rng.randrange(20, args.length - 20)
                size = rng.randint(1, 3)
                if rng.random() < 0.5:
                    longer = longer[:at] + longer[at + size:]
                else:
                    longer = longer[:at] + "".join(rng.choice(BASES) for _ in range(size)) + longer[at:]
                frag = longer[:args.length]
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


def cpg_levels(refs, rng):
    """Methylation level of every CpG cytosine, keyed by (reference, 0-based
    position, strand); on the reverse strand the cytosine is the G."""
    levels = {}
    for name, seq in refs:
        for i in range(len(seq) - 1):
            if seq[i] == "C" and seq[i + 1] == "G":
                levels[(name, i, "+")] = round(rng.random(), 3)
                levels[(name, i + 1, "-")] = round(rng.random(), 3)
    return levels


def make_bisulfite_sam(args):
    rng = random.Random(args.seed)
    refs = [(n, s) for n, s in read_fasta(args.reference) if len(s) >= args.length]
    if not refs:
        sys.exit("no reference sequence is as long as the reads")
    levels = cpg_levels(refs, rng)
    weights = [len(s) for _, s in refs]
    length = args.length
    width = len(str(args.count))
    with open(args.out, "w") as out:
        out.write("@HD\tVN:1.0\n")
        for name, seq in refs:
            out.write(f"@SQ\tSN:{name}\tLN:{len(seq)}\n")
        out.write("@PG\tID:gen_data.py\n")
        made = 0
        while made < args.count:
            name, seq = rng.choices(refs, weights=weights)[0]
            start = rng.randrange(0, len(seq) - length + 1)
            frag = seq[start:start + length]
            if "N" in frag:
                continue
            minus = rng.random() < 0.5
            strand = "-" if minus else "+"
            # The read as sequenced, from the strand it came from.
            read = list(revcomp(frag) if minus else frag)
            for i, base in enumerate(read):
                if base != "C":
                    continue
                at = start + length - 1 - i if minus else start + i
                if rng.random() >= levels.get((name, at, strand), 0.0):
                    read[i] = "T"
            quals = [rng.randint(20, 40) for _ in read]
            for i, q in enumerate(quals):
                if rng.random() < 10 ** (-q / 10):
                    read[i] = rng.choice([b for b in BASES if b != read[i]])
            read = "".join(read)
            qual = "".join(chr(33 + q) for q in quals)
            places = [(name, start)]
            if rng.random() < args.ambiguous:
                other_name, other_seq = rng.choices(refs, weights=weights)[0]
                places.append((other_name, rng.randrange(0, len(other_seq) - length + 1)))
            seq_field = revcomp(read) if minus else read
            qual_field = qual[::-1] if minus else qual
            x1 = f"{length}_1" if minus else f"1_{length}"
            for hit, (rname, pos) in enumerate(places, start=1):
                out.write(f"r{made + 1:0{width}d}\t{16 if minus else 0}\t{rname}\t{pos + 1}\t{length}\t"
                          f"{length}M\t*\t0\t0\t{seq_field}\t{qual_field}\tX1:Z:{x1}\tHI:i:{hit}\t"
                          f"IH:i:{len(places)}\tZS:Z:{'-+' if minus else '++'}\n")
            made += 1
    with open(args.truth, "w") as truth:
        for (name, pos, strand), level in sorted(levels.items()):
            truth.write(f"{name}\t{pos}\t{strand}\t{level}\n")


def make_spliced(args):
    rng = random.Random(args.seed)
    bases = "ACGT"
    pieces, introns, at = [], [], 0
    for _ in range(args.introns):
        exon = "".join(rng.choice(bases) for _ in range(rng.randint(300, 700)))
        intron_length = rng.randint(80, 2000)
        intron = "GT" + "".join(rng.choice(bases) for _ in range(intron_length - 4)) + "AG"
        pieces += [exon, intron]
        at += len(exon)
        introns.append((at, at + intron_length))
        at += intron_length
    pieces.append("".join(rng.choice(bases) for _ in range(700)))
    ref = "".join(pieces)
    with open(args.reference_out, "w") as out:
        out.write(">chr1\n")
        for i in range(0, len(ref), 60):
            out.write(ref[i:i + 60] + "\n")
    with open(args.out, "w") as out, open(args.truth, "w") as truth:
        for k in range(args.count):
            start, end = rng.choice(introns)
            before = rng.randint(20, args.length - 20)
            read = ref[start - before:start] + ref[end:end + args.length - before]
            name = f"s{k}"
            out.write(f"@{name}\n{read}\n+\n{'I' * len(read)}\n")
            truth.write(f"{name}\tchr1\t{start}\t{end + 1}\n")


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
    q.add_argument("--indel-rate", type=float, default=0.0)
    q.add_argument("--both-strands", action="store_true")
    q.add_argument("--out", required=True)
    q.add_argument("--truth")
    b = sub.add_parser("bisulfite-sam")
    b.add_argument("--reference", required=True)
    b.add_argument("--count", type=int, required=True)
    b.add_argument("--length", type=int, default=50)
    b.add_argument("--seed", type=int, default=3)
    b.add_argument("--ambiguous", type=float, default=0.0)
    b.add_argument("--out", required=True)
    b.add_argument("--truth", required=True)
    sp = sub.add_parser("spliced")
    sp.add_argument("--introns", type=int, default=200)
    sp.add_argument("--count", type=int, required=True)
    sp.add_argument("--length", type=int, default=75)
    sp.add_argument("--seed", type=int, default=4)
    sp.add_argument("--reference-out", required=True)
    sp.add_argument("--out", required=True)
    sp.add_argument("--truth", required=True)
    args = p.parse_args(argv)
    if args.cmd == "reference":
        make_reference(args)
    elif args.cmd == "bisulfite-sam":
        make_bisulfite_sam(args)
    elif args.cmd == "spliced":
        make_spliced(args)
    else:
        make_reads(args)


if __name__ == "__main__":
    main()
