#!/usr/bin/env python3
"""Accuracy of a SAM file against the generator's truth file.

A read counts by its first SAM line. It is at its true position when the
line names the true sequence and its POS lies within TOLERANCE bases of the
true leftmost position (an aligner may leave out a mismatching first base or
place an indel differently); a mapped read that is not is placed wrongly.
Prints: reads, mapped %, true %, wrong %.

With --bisulfite the true strand is required too: a read of the forward
strand must come with FLAG 0 and ZS:Z:++, a read of the reverse strand with
FLAG 16 and ZS:Z:-+ (directional reads).
"""
import sys

TOLERANCE = 10


def strand_tag(line):
    for field in line.rstrip("\n").split("\t")[11:]:
        if field.startswith("ZS:Z:"):
            return field[5:]
    return None


def main(sam_path, truth_path, bisulfite=False):
    truth = {}
    strands = {}
    with open(truth_path) as f:
        for line in f:
            name, ref, pos, strand = line.split("\t")[:4]
            truth[name] = (ref, int(pos))
            strands[name] = strand.strip()
    seen = set()
    mapped = right = 0
    with open(sam_path) as f:
        for line in f:
            if line.startswith("@"):
                continue
            fields = line.split("\t", 5)
            whole = line
            name = fields[0]
            if name in seen:
                continue
            seen.add(name)
            flag = int(fields[1])
            if flag & 4 or fields[2] == "*":
                continue
            mapped += 1
            ref, pos = truth.get(name, (None, 0))
            if fields[2] == ref and abs(int(fields[3]) - pos) <= TOLERANCE:
                if bisulfite:
                    minus = strands.get(name) == "-"
                    if bool(flag & 16) != minus or strand_tag(whole) != ("-+" if minus else "++"):
                        continue
                right += 1
    n = len(truth)
    print(f"{n} {100.0 * mapped / n:.2f} {100.0 * right / n:.2f} {100.0 * (mapped - right) / n:.2f}")


if __name__ == "__main__":
    arguments = [a for a in sys.argv[1:] if a != "--bisulfite"]
    main(arguments[0], arguments[1], "--bisulfite" in sys.argv[1:])
