#!/usr/bin/env python3
"""Accuracy of a SAM file against the generator's truth file.

A read counts by its primary SAM line (the first of its lines without FLAG
0x100 or 0x800), or by its first line when it has none. It is at its true position when the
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
    chosen = {}
    with open(sam_path) as f:
        for line in f:
            if line.startswith("@"):
                continue
            name, flag = line.split("\t", 2)[:2]
            primary = int(flag) & 0x900 == 0
            if name not in chosen or (primary and not chosen[name][0]):
                chosen[name] = (primary, line)
    mapped = right = 0
    for _, whole in chosen.values():
        fields = whole.split("\t", 5)
        name = fields[0]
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
