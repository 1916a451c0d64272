#!/usr/bin/env python3
"""Deterministic paired-end alignments as SAM, with their true insert sizes.

  gen_paired_sam.py --pairs 1000 --seed 1 --out pairs.sam
                    [--split F3.sam R3.sam] [--truth truth.tsv]
                    [--read-length 50] [--insert 300] [--insert-sd 30]
  gen_paired_sam.py --pairs 1000 --seed 1 --reference ref.fa
                    --fastq F3.fq R3.fq [--truth truth.tsv] [...]

With --reference, the pairs are read from fragments of that FASTA file
instead and written as FASTQ (F3: the fragment's first bases, R3: its last
bases reverse-complemented), for an aligner to place; the truth file then
holds name, reference name, 1-based fragment start and fragment length.

Each pair is named p<N>_F3 / p<N>_R3, as a paired-end library
("---> <---"): the F3 end forward at the fragment start, the R3 end reverse
at its end. Most pairs have one alignment per end on the same reference;
some have a missing mate, a second alignment of one end (close by or
anywhere), or ends on other references. --out writes both ends in one file (the ends of a pair one after
the other); --split writes the F3 and R3 ends into two files. The truth file
holds one line per pair: name, kind (pair, single, multi, split) and the
fragment length (0 when the ends do not form one fragment).
"""
import argparse
import random

REFERENCES = [("chr1", 2_000_000), ("chr2", 1_500_000), ("chr3", 1_000_000)]


def line(name, flag, ref, pos, length, seq, qual, hi, ih):
    return f"{name}\t{flag}\t{ref}\t{pos}\t255\t{length}M\t*\t0\t0\t{seq}\t{qual}\tNM:i:0\tHI:i:{hi}\tIH:i:{ih}\n"


def read_fasta(path):
    records, name, parts = [], None, []
    for text in open(path):
        text = text.strip()
        if text.startswith(">"):
            if name is not None:
                records.append((name, "".join(parts)))
            name, parts = text[1:].split()[0], []
        else:
            parts.append(text.upper())
    if name is not None:
        records.append((name, "".join(parts)))
    return records


def write_read_pairs(args, rng):
    refs = read_fasta(args.reference)
    complement = str.maketrans("ACGT", "TGCA")
    L = args.read_length
    qual = "I" * L
    with open(args.fastq[0], "w") as f3, open(args.fastq[1], "w") as r3:
        truth = open(args.truth, "w") if args.truth else None
        made = 0
        while made < args.pairs:
            ref, seq = refs[rng.randrange(len(refs))]
            fragment = max(L + 1, int(rng.gauss(args.insert, args.insert_sd)))
            if len(seq) <= fragment:
                continue
            start = rng.randrange(0, len(seq) - fragment)
            first = seq[start:start + L]
            last = seq[start + fragment - L:start + fragment].translate(complement)[::-1]
            if "N" in first or "N" in last:
                continue
            f3.write(f"@p{made}_F3\n{first}\n+\n{qual}\n")
            r3.write(f"@p{made}_R3\n{last}\n+\n{qual}\n")
            if truth:
                truth.write(f"p{made}\t{ref}\t{start + 1}\t{fragment}\n")
            made += 1
        if truth:
            truth.close()


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--pairs", type=int, required=True)
    p.add_argument("--seed", type=int, default=1)
    p.add_argument("--out")
    p.add_argument("--split", nargs=2)
    p.add_argument("--truth")
    p.add_argument("--read-length", type=int, default=50)
    p.add_argument("--insert", type=int, default=300)
    p.add_argument("--insert-sd", type=int, default=30)
    p.add_argument("--reference")
    p.add_argument("--fastq", nargs=2)
    args = p.parse_args()
    rng = random.Random(args.seed)
    if args.reference:
        write_read_pairs(args, rng)
        return
    L = args.read_length
    seq = "A" * L
    qual = "I" * L
    header = "@HD\tVN:1.0\tSO:unsorted\n" + "".join(f"@SQ\tSN:{n}\tLN:{ln}\n" for n, ln in REFERENCES)
    header += "@PG\tID:gen\tVN:1\tCL:gen_paired_sam\n"
    both, f3, r3, truth = [header], [header], [header], []
    for i in range(args.pairs):
        name = f"p{i}"
        ref, ref_len = REFERENCES[rng.randrange(len(REFERENCES))]
        fragment = max(L + 1, int(rng.gauss(args.insert, args.insert_sd)))
        start = rng.randrange(1, ref_len - fragment)
        mate_start = start + fragment - L
        roll = rng.random()
        f_lines = [line(name + "_F3", 0, ref, start, L, seq, qual, 1, 1)]
        r_lines = [line(name + "_R3", 16, ref, mate_start, L, seq, qual, 1, 1)]
        kind = "pair"
        if roll < 0.05:
            kind, r_lines, fragment = "single", [], 0
        elif roll < 0.065:
            kind = "multi"  # a second alignment close by: two candidate pairs
            f_lines = [line(name + "_F3", 0, ref, start, L, seq, qual, 1, 2),
                       line(name + "_F3", 0, ref, start + rng.randint(1, 40), L, seq, qual, 2, 2)]
        elif roll < 0.08:
            kind = "multi"
            other, other_len = REFERENCES[rng.randrange(len(REFERENCES))]
            f_lines = [line(name + "_F3", 0, ref, start, L, seq, qual, 1, 2),
                       line(name + "_F3", 0, other, rng.randrange(1, other_len - L), L, seq, qual, 2, 2)]
        elif roll < 0.10:
            kind, fragment = "split", 0
            i_ref = REFERENCES.index((ref, ref_len))
            other = REFERENCES[(i_ref + 1) % len(REFERENCES)][0]
            r_lines = [line(name + "_R3", 16, other, mate_start, L, seq, qual, 1, 1)]
            if roll >= 0.09:  # one end on two other references
                third = REFERENCES[(i_ref + 2) % len(REFERENCES)][0]
                f_lines.append(line(name + "_F3", 0, third, start, L, seq, qual, 2, 2))
        both.extend(f_lines + r_lines)
        f3.extend(f_lines)
        r3.extend(r_lines)
        truth.append(f"{name}\t{kind}\t{fragment}\n")
    if args.out:
        with open(args.out, "w") as out:
            out.writelines(both)
    if args.split:
        with open(args.split[0], "w") as out:
            out.writelines(f3)
        with open(args.split[1], "w") as out:
            out.writelines(r3)
    if args.truth:
        with open(args.truth, "w") as out:
            out.writelines(truth)


if __name__ == "__main__":
    main()
