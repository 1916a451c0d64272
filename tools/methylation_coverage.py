#!/usr/bin/env python3
"""Compares sorv call lines with the true methylation levels that
gen_data.py bisulfite-sam wrote.

  methylation_coverage.py --truth levels.tsv [--min-coverage 0.85]
                          [--max-coverage 1.0] REFERENCE=CALLS ...

Each CALLS file holds the call lines of one reference ("position strand
reads estimate ( low , high )"). A cytosine that the truth file does not
list is never methylated. Prints the number of cytosines called and, for
CpG cytosines and for all of them, the fraction whose interval holds the
true level and the mean absolute error of the estimates. Exits 1 when the
CpG coverage lies outside the given range.
"""
import argparse
import sys


def read_truth(path):
    levels = {}
    with open(path) as f:
        for line in f:
            name, pos, strand, level = line.split("\t")
            levels[(name, int(pos), strand)] = float(level)
    return levels


def main(argv=None):
    p = argparse.ArgumentParser(description=__doc__,
                                formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--truth", required=True)
    p.add_argument("--min-coverage", type=float, default=0.0)
    p.add_argument("--max-coverage", type=float, default=1.0)
    p.add_argument("calls", nargs="+", metavar="REFERENCE=CALLS")
    args = p.parse_args(argv)
    levels = read_truth(args.truth)
    stats = {"cpg": [0, 0, 0.0], "all": [0, 0, 0.0]}
    for pair in args.calls:
        name, _, path = pair.partition("=")
        with open(path) as f:
            for line in f:
                words = line.split()
                if len(words) != 9 or words[6] != ",":
                    sys.exit(f"not a call line in {path}: {line.rstrip()}")
                key = (name, int(words[0]), words[1])
                estimate, low, high = float(words[3]), float(words[5]), float(words[7])
                truth = levels.get(key, 0.0)
                kinds = ["all", "cpg"] if key in levels else ["all"]
                for kind in kinds:
                    s = stats[kind]
                    s[0] += 1
                    s[1] += low <= truth <= high
                    s[2] += abs(estimate - truth)
    for kind, label in (("cpg", "CpG cytosines"), ("all", "all cytosines")):
        n, inside, error = stats[kind]
        if n:
            print(f"{label}: {n} called, interval coverage {inside / n:.4f}, "
                  f"mean absolute error {error / n:.4f}")
        else:
            print(f"{label}: none called")
    n, inside, _ = stats["cpg"]
    coverage = inside / n if n else 0.0
    if not args.min_coverage <= coverage <= args.max_coverage:
        print(f"CpG interval coverage {coverage:.4f} lies outside "
              f"[{args.min_coverage}, {args.max_coverage}]")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
