#!/usr/bin/env python3
"""Shares of reads placed at their true start and placed elsewhere, from
quarnel's SAM output and the truth file of gen_data.py rrbs. The first
record of each read name counts: quarnel writes mate a before mate b."""
import sys


def main(truth_path, sam_path):
    truth = {}
    with open(truth_path) as f:
        for line in f:
            name, chrom, pos = line.split("\t")[:3]
            truth[name] = (chrom, pos)
    first = {}
    with open(sam_path) as f:
        for line in f:
            if line.startswith("@"):
                continue
            name, flag, chrom, pos = line.split("\t", 4)[:4]
            if name not in first:
                first[name] = None if int(flag) & 4 else (chrom, pos)
    placed = [(name, p) for name, p in first.items() if p is not None]
    right = sum(1 for name, p in placed if truth.get(name) == p)
    total = len(truth)
    print(f"{right / total:.4f} {(len(placed) - right) / total:.4f}")


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
