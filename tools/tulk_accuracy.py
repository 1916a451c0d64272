#!/usr/bin/env python3
"""Compares a tulk alignments file with the generator's truth file.

  tulk_accuracy.py OUTPUT_DIR TRUTH.tsv TRIM [ALIGNMENTS]

A read is at its true position when one of its lines names the true contig
and the true 0-based start (for a reverse-strand read the window starts TRIM
bases later, as trimming cuts the read's end). Prints the shares of reads
at their true position, placed only elsewhere and not aligned.
"""
import csv
import sys


def main():
    out, truth_path, trim = sys.argv[1], sys.argv[2], int(sys.argv[3])
    alignments = sys.argv[4] if len(sys.argv) > 4 else f"{out}/alignments.txt"
    names = {}
    with open(f"{out}/index/files.csv") as f:
        files = [row[1] for row in csv.reader(f)]
    for number, name in enumerate(files):
        with open(f"{out}/index/contigs/{name}.csv") as f:
            for row in csv.reader(f):
                names[(number, int(row[0]))] = row[1].split()[0]
    placed = {}
    with open(alignments) as f:
        for line in f:
            tag, _, fnum, contig, pos, strand = line.split("\t")[:6]
            placed.setdefault(tag, set()).add((names[(int(fnum), int(contig))], int(pos), strand[0]))
    right = wrong = total = 0
    with open(truth_path) as f:
        for line in f:
            tag, chrom, start, strand = line.split("\t")[:4]
            total += 1
            pos = int(start) - 1 + (trim if strand == "-" else 0)
            hits = placed.get(tag)
            if not hits:
                continue
            if (chrom, pos, strand) in hits:
                right += 1
            else:
                wrong += 1
    print(f"reads {total} true {right / total:.4f} wrong {wrong / total:.4f} "
          f"unaligned {(total - right - wrong) / total:.4f}")


if __name__ == "__main__":
    main()
