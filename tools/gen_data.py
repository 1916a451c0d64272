#!/usr/bin/env python3
"""Deterministic test-data generator for the toolkit.

Every output depends only on the arguments and the seed, so tests and
benchmarks can make the same inputs on any machine.

  gen_data.py reference --length 100000 --seed 1 [--chroms 2] [--n-runs 3]
              [--a-runs 2] [--duplicate 500] [--repeat 5000 --copies 200]
              [--line 60] --out ref.fa
  gen_data.py reads --reference ref.fa --count 1000 --length 50 --seed 2
              [--format fastq|fasta|peko|csfasta] [--phred 33|64] [--bisulfite]
              [--methylation 0.7] [--mismatch-rate 0.01] [--indel-rate 0.05]
              [--both-strands]
              --out reads.fq [--truth truth.tsv]
  gen_data.py pairs --reference ref.fa --count 1000 --length 50 --seed 3
              [--insert-min 100] [--insert-max 300] [--methylation 0.7]
              [--mismatch-rate 0.0] --out1 mates1.txt --out2 mates2.txt
              [--truth truth.tsv]

  gen_data.py reads --format csfasta --qual reads.qual [--colour-error-rate 0.02] ...

The csfasta format writes SOLiD colour-space reads: a primer T and one
colour (0-3, the XOR of successive base codes A0 C1 G2 T3) per base, with
the qualities, space-separated integers, in the --qual file. Colour errors
replace a colour by another one and get a low quality.

Reads of --format peko are peko_bw's reads file: one "SEQUENCE 0 0" line
per read. Pairs are always written in that form: bisulfite fragments of
either original strand, mate 1 reading the converted strand from its 5'
end and mate 2 the other end of the fragment, reverse-complemented; the
distance between the mates' leftmost positions lies in
[--insert-min, --insert-max].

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
converted Cs. For pairs: name, reference name, 1-based starts of mate 1
and mate 2, and the strand of mate 1.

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

  gen_data.py rrbs --reference ref.fa --count 1000 --length 36 --seed 3
              [--site C-CGG] [--min-frag 40] [--max-frag 300] [--paired]
              [--methylation 0.7] [--mismatch-rate 0.0] [--format fastq|fasta]
              --out reads_a.fq [--out-b reads_b.fq] [--truth truth.tsv]

rrbs reads come from the ends of digestion fragments: the reference is cut
at every occurrence of the site (the cut marked by '-'), the sticky ends are
filled in, one strand of a fragment is bisulfite converted and its first
bases are read (mate b: the reverse complement of its last bases). Its
truth lines hold: name, reference name, 1-based forward start of the read
(of mate a in paired runs), strand (+ top, - bottom), 1-based fragment
start and fragment length.

  gen_data.py variant-sam --reference ref.fa --count 1000 --length 100
              --seed 4 [--snp-rate 0.001] [--indel-rate 0.0002]
              [--het 0.0] --out reads.sam --truth variants.tsv

`variant-sam` puts SNPs and small insertions and deletions (1 to 3 bases,
at least 12 bases apart) into a copy of the reference (with --het, that
fraction of them into one of two haplotypes only), takes reads from the
haplotypes with sequencing errors at the rate of their Phred qualities
(20 to 40), and writes their true alignments as SAM in the aligner's form
(FLAG 0 or 16, SEQ and QUAL in reference orientation, CIGAR with M, I and
D, HI:i:1 and IH:i:1). The truth file holds one line per variant:
reference name, 1-based position, SNP/INS/DEL, reference text, variant
text, hom/het. A deletion sits at its first deleted base, an insertion at
the reference base that follows it.
  gen_data.py adaptor-reads --count 200 --length 60 --seed 5
              [--adaptor-length 24] [--bisulfite] [--methylation 0.7]
              --adaptors-out adaptors.fa --out reads.fq --truth truth.tsv

`adaptor-reads` writes two random adaptors and FASTQ reads of random
inserts in which an adaptor may sit: reads without adaptor, reads whose
insert is shorter than the read so that the adaptor runs past the read's
end (at least 20 adaptor bases), reads with the whole adaptor between two
insert pieces, and reads with the reverse complement of an adaptor (either
layout). Some adaptor copies carry one substitution at least six bases from
their ends. With --bisulfite the inserts are bisulfite converted (the
adaptors stay as they are). The truth file holds one line per read: name,
the 1-based first and last read positions of the adaptor (0 0 without one)
and the adaptor's orientation (+, - or .).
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


CODE = {"A": 0, "C": 1, "G": 2, "T": 3}


def colour_read(bases, rng, error_rate):
    """Primer T then one colour per base; returns the text and the qualities."""
    prev = CODE["T"]
    colours, quals = [], []
    for b in bases:
        code = CODE[b]
        colour = prev ^ code
        prev = code
        if rng.random() < error_rate:
            colour = rng.choice([c for c in range(4) if c != colour])
            quals.append(rng.randint(3, 12))
        else:
            quals.append(rng.randint(15, 35))
        colours.append(str(colour))
    return "T" + "".join(colours), quals


def make_reads(args):
    rng = random.Random(args.seed)
    refs = [(n, s) for n, s in read_fasta(args.reference) if len(s) >= args.length]
    if not refs:
        sys.exit("no reference sequence is as long as the reads")
    weights = [len(s) for _, s in refs]
    offset = 33 if args.phred == 33 else 64
    out = open(args.out, "w")
    qual_out = None
    if args.format == "csfasta":
        if not args.qual:
            sys.exit("csfasta reads need --qual")
        qual_out = open(args.qual, "w")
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
        if args.format == "peko":
            out.write(f"{read} 0 0\n")
        elif args.format == "csfasta":
            text, quals = colour_read(read, rng, args.colour_error_rate)
            out.write(f">{rname}\n{text}\n")
            qual_out.write(f">{rname}\n{' '.join(map(str, quals))}\n")
        elif args.format == "fastq":
            qual = "".join(chr(offset + rng.randint(20, 40)) for _ in read)
            out.write(f"@{rname}\n{read}\n+\n{qual}\n")
        else:
            out.write(f">{rname}\n{read}\n")
        if truth:
            truth.write(f"{rname}\t{name}\t{start + 1}\t{strand}\t{converted}\n")
        made += 1
    out.close()
    if qual_out:
        qual_out.close()
    if truth:
        truth.close()


def write_sam_header(out, refs):
    """The header of the generated SAM files: @HD, one @SQ per reference, @PG."""
    out.write("@HD\tVN:1.0\n")
    for name, seq in refs:
        out.write(f"@SQ\tSN:{name}\tLN:{len(seq)}\n")
    out.write("@PG\tID:gen_data.py\n")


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
        write_sam_header(out, refs)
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


def digestion_fragments(seq, site, cut, min_frag, max_frag):
    """(start, end) of every fragment between consecutive sites after the
    fill-in: from site + cut to the next site + len(site) - cut."""
    starts = []
    i = seq.find(site)
    while i >= 0:
        starts.append(i)
        i = seq.find(site, i + 1)
    frags = []
    for a, b in zip(starts, starts[1:]):
        start, end = a + cut, b + len(site) - cut
        if min_frag <= end - start <= max_frag and "N" not in seq[start:end]:
            frags.append((start, end))
    return frags


def make_rrbs(args):
    rng = random.Random(args.seed)
    cut = args.site.index("-")
    site = args.site.replace("-", "", 1)
    frags = []
    for name, seq in read_fasta(args.reference):
        for start, end in digestion_fragments(seq, site, cut, max(args.min_frag, args.length),
                                              args.max_frag):
            frags.append((name, seq, start, end))
    if not frags:
        sys.exit("no digestion fragment of the requested size")
    out_a = open(args.out, "w")
    out_b = open(args.out_b, "w") if args.paired else None
    truth = open(args.truth, "w") if args.truth else None

    def write(out, rname, read):
        if args.format == "fastq":
            qual = "".join(chr(33 + rng.randint(25, 40)) for _ in read)
            out.write(f"@{rname}\n{read}\n+\n{qual}\n")
        else:
            out.write(f">{rname}\n{read}\n")

    def mutate(read):
        read = list(read)
        for i in range(len(read)):
            if rng.random() < args.mismatch_rate:
                read[i] = rng.choice([b for b in BASES if b != read[i]])
        return "".join(read)

    for n in range(args.count):
        name, seq, start, end = rng.choice(frags)
        strand = "-" if rng.random() < 0.5 else "+"
        frag = seq[start:end]
        if strand == "-":
            frag = revcomp(frag)
        frag, _ = bisulfite(frag, rng, args.methylation)
        rname = f"r{n + 1}"
        write(out_a, rname, mutate(frag[:args.length]))
        if out_b:
            write(out_b, rname, mutate(revcomp(frag[-args.length:])))
        read_start = start if strand == "+" else end - args.length
        if truth:
            truth.write(f"{rname}\t{name}\t{read_start + 1}\t{strand}\t{start + 1}\t{end - start}\n")
    out_a.close()
    if out_b:
        out_b.close()


def add_errors(read, rng, rate):
    read = list(read)
    for i in range(len(read)):
        if rng.random() < rate:
            read[i] = rng.choice([b for b in BASES if b != read[i]])
    return "".join(read)


def make_pairs(args):
    rng = random.Random(args.seed)
    span = args.insert_max + args.length
    refs = [(n, s) for n, s in read_fasta(args.reference) if len(s) >= span]
    if not refs:
        sys.exit("no reference sequence is long enough for the fragments")
    weights = [len(s) for _, s in refs]
    out1, out2 = open(args.out1, "w"), open(args.out2, "w")
    truth = open(args.truth, "w") if args.truth else None
    made = 0
    while made < args.count:
        name, seq = rng.choices(refs, weights=weights)[0]
        distance = rng.randint(args.insert_min, args.insert_max)
        size = distance + args.length
        start = rng.randrange(0, len(seq) - size + 1)
        top = seq[start:start + size]
        if "N" in top:
            continue
        if rng.random() < 0.5:
            # original top strand: mate 1 on '+' at the fragment's start
            conv, _ = bisulfite(top, rng, args.methylation)
            strand, pos1, pos2 = "+", start, start + distance
        else:
            # original bottom strand: mate 1 on '-' at the fragment's end
            conv, _ = bisulfite(revcomp(top), rng, args.methylation)
            strand, pos1, pos2 = "-", start + distance, start
        mate1 = add_errors(conv[:args.length], rng, args.mismatch_rate)
        mate2 = add_errors(revcomp(conv[-args.length:]), rng, args.mismatch_rate)
        out1.write(f"{mate1} 0 0\n")
        out2.write(f"{mate2} 0 0\n")
        if truth:
            truth.write(f"p{made + 1}\t{name}\t{pos1 + 1}\t{pos2 + 1}\t{strand}\n")
        made += 1
    out1.close()
    out2.close()
    if truth:
        truth.close()


def plant_variants(name, seq, rng, args):
    """Variants of one sequence: (position 0-based, kind, ref text, alt text, het)."""
    variants = []
    i = 12
    while i < len(seq) - 12:
        r = rng.random()
        if seq[i] == "N":
            i += 1
            continue
        het = rng.random() < args.het
        if r < args.snp_rate:
            variants.append((i, "SNP", seq[i], rng.choice([b for b in BASES if b != seq[i]]), het))
            i += 12
        elif r < args.snp_rate + args.indel_rate:
            n = rng.randint(1, 3)
            if rng.random() < 0.5:
                if "N" not in seq[i:i + n]:
                    variants.append((i, "DEL", seq[i:i + n], "", het))
                i += n + 12
            else:
                variants.append((i, "INS", "", "".join(rng.choice(BASES) for _ in range(n)), het))
                i += 12
        else:
            i += 1
    return variants


def haplotype(seq, variants, first):
    """The haplotype as (base, 0-based reference position or None) pairs."""
    out = []
    at = {v[0]: v for v in variants if first or not v[4]}
    i = 0
    while i < len(seq):
        v = at.get(i)
        if v is None:
            out.append((seq[i], i))
            i += 1
        elif v[1] == "SNP":
            out.append((v[3], i))
            i += 1
        elif v[1] == "DEL":
            i += len(v[2])
        else:
            out.extend((b, None) for b in v[3])
            out.append((seq[i], i))
            i += 1
    return out


def cigar_of(piece):
    ops = []
    prev = None
    for _, ref in piece:
        if ref is None:
            op = "I"
        else:
            if prev is not None and ref > prev + 1:
                ops.append(["D", ref - prev - 1])
            op = "M"
            prev = ref
        if ops and ops[-1][0] == op:
            ops[-1][1] += 1
        else:
            ops.append([op, 1])
    return "".join(f"{n}{op}" for op, n in ops)


def make_variant_sam(args):
    rng = random.Random(args.seed)
    refs = [(n, s) for n, s in read_fasta(args.reference) if len(s) >= args.length + 30]
    if not refs:
        sys.exit("no reference sequence is long enough for the reads")
    haps = []
    with open(args.truth, "w") as truth:
        for name, seq in refs:
            variants = plant_variants(name, seq, rng, args)
            for pos, kind, ref_text, alt, het in variants:
                shown = pos + 1
                truth.write(f"{name}\t{shown}\t{kind}\t{ref_text or '-'}\t{alt or '-'}\t{'het' if het else 'hom'}\n")
            haps.append((name, [haplotype(seq, variants, True), haplotype(seq, variants, False)]))
    weights = [len(s) for _, s in refs]
    length = args.length
    width = len(str(args.count))
    with open(args.out, "w") as out:
        write_sam_header(out, refs)
        made = 0
        while made < args.count:
            name, pair = rng.choices(haps, weights=weights)[0]
            hap = pair[rng.randrange(2)]
            start = rng.randrange(0, len(hap) - length + 1)
            piece = hap[start:start + length]
            if piece[0][1] is None or piece[-1][1] is None or any(b == "N" for b, _ in piece):
                continue
            read = [b for b, _ in piece]
            quals = [rng.randint(20, 40) for _ in read]
            for i, q in enumerate(quals):
                if rng.random() < 10 ** (-q / 10):
                    read[i] = rng.choice([b for b in BASES if b != read[i]])
            minus = rng.random() < 0.5
            out.write(f"v{made + 1:0{width}d}\t{16 if minus else 0}\t{name}\t{piece[0][1] + 1}\t255\t"
                      f"{cigar_of(piece)}\t*\t0\t0\t{''.join(read)}\t{''.join(chr(33 + q) for q in quals)}\t"
                      f"HI:i:1\tIH:i:1\n")
            made += 1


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


def make_adaptor_reads(args):
    rng = random.Random(args.seed)
    length, size = args.length, args.adaptor_length
    if size < 20 or length < size + 24:
        sys.exit("adaptor-reads needs --adaptor-length >= 20 and --length >= adaptor length + 24")
    adaptors = ["".join(rng.choice(BASES) for _ in range(size)) for _ in range(2)]
    with open(args.adaptors_out, "w") as out:
        for k, adaptor in enumerate(adaptors):
            out.write(f">adaptor{k + 1}\n{adaptor}\n")

    def insert(n):
        bases = "".join(rng.choice(BASES) for _ in range(n))
        return bisulfite(bases, rng, args.methylation)[0] if args.bisulfite else bases

    out = open(args.out, "w")
    truth = open(args.truth, "w")
    for r in range(args.count):
        name = f"r{r + 1}"
        kind = rng.random()
        first = last = 0
        strand = "."
        if kind < 0.15:
            read = insert(length)
        else:
            adaptor = rng.choice(adaptors)
            strand = "-" if rng.random() < 0.4 else "+"
            if strand == "-":
                adaptor = revcomp(adaptor)
            if rng.random() < 0.3:
                at = rng.randrange(6, size - 6)
                copy = list(adaptor)
                copy[at] = rng.choice([b for b in BASES if b != copy[at]])
                adaptor = "".join(copy)
            if kind < 0.6:
                # Read-through: the insert is shorter than the read, which
                # ends inside the adaptor (at least 20 of its bases read).
                before = rng.randrange(max(12, length - size), length - 20 + 1)
                read = insert(before) + adaptor[:length - before]
                first, last = before + 1, length
            else:
                before = rng.randrange(12, length - size - 12 + 1)
                read = insert(before) + adaptor + insert(length - before - size)
                first, last = before + 1, before + size
        qual = "".join(chr(33 + rng.randint(20, 40)) for _ in read)
        out.write(f"@{name}\n{read}\n+\n{qual}\n")
        truth.write(f"{name}\t{first}\t{last}\t{strand}\n")
    out.close()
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
    q.add_argument("--format", choices=["fastq", "fasta", "peko", "csfasta"], default="fastq")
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
    b = sub.add_parser("rrbs")
    b.add_argument("--reference", required=True)
    b.add_argument("--count", type=int, required=True)
    b.add_argument("--length", type=int, default=36)
    b.add_argument("--seed", type=int, default=3)
    b.add_argument("--site", default="C-CGG")
    b.add_argument("--min-frag", type=int, default=40)
    b.add_argument("--max-frag", type=int, default=300)
    b.add_argument("--paired", action="store_true")
    b.add_argument("--methylation", type=float, default=0.7)
    b.add_argument("--mismatch-rate", type=float, default=0.0)
    b.add_argument("--format", choices=["fastq", "fasta"], default="fastq")
    b.add_argument("--out", required=True)
    b.add_argument("--out-b")
    b.add_argument("--truth")
    pr = sub.add_parser("pairs")
    pr.add_argument("--reference", required=True)
    pr.add_argument("--count", type=int, required=True)
    pr.add_argument("--length", type=int, default=50)
    pr.add_argument("--seed", type=int, default=3)
    pr.add_argument("--insert-min", type=int, default=100)
    pr.add_argument("--insert-max", type=int, default=300)
    pr.add_argument("--methylation", type=float, default=0.7)
    pr.add_argument("--mismatch-rate", type=float, default=0.0)
    pr.add_argument("--out1", required=True)
    pr.add_argument("--out2", required=True)
    pr.add_argument("--truth")
    q.add_argument("--qual")
    q.add_argument("--colour-error-rate", type=float, default=0.0)
    v = sub.add_parser("variant-sam")
    v.add_argument("--reference", required=True)
    v.add_argument("--count", type=int, required=True)
    v.add_argument("--length", type=int, default=100)
    v.add_argument("--seed", type=int, default=4)
    v.add_argument("--snp-rate", type=float, default=0.001)
    v.add_argument("--indel-rate", type=float, default=0.0002)
    v.add_argument("--het", type=float, default=0.0)
    v.add_argument("--out", required=True)
    v.add_argument("--truth", required=True)
    sp = sub.add_parser("spliced")
    sp.add_argument("--introns", type=int, default=200)
    sp.add_argument("--count", type=int, required=True)
    sp.add_argument("--length", type=int, default=75)
    sp.add_argument("--seed", type=int, default=4)
    sp.add_argument("--reference-out", required=True)
    sp.add_argument("--out", required=True)
    sp.add_argument("--truth", required=True)
    ad = sub.add_parser("adaptor-reads")
    ad.add_argument("--count", type=int, required=True)
    ad.add_argument("--length", type=int, default=60)
    ad.add_argument("--adaptor-length", type=int, default=24)
    ad.add_argument("--seed", type=int, default=5)
    ad.add_argument("--bisulfite", action="store_true")
    ad.add_argument("--methylation", type=float, default=0.7)
    ad.add_argument("--adaptors-out", required=True)
    ad.add_argument("--out", required=True)
    ad.add_argument("--truth", required=True)
    args = p.parse_args(argv)
    if args.cmd == "rrbs" and args.paired and not args.out_b:
        p.error("--paired needs --out-b")
    if args.cmd == "reference":
        make_reference(args)
    elif args.cmd == "bisulfite-sam":
        make_bisulfite_sam(args)
    elif args.cmd == "rrbs":
        make_rrbs(args)
    elif args.cmd == "pairs":
        make_pairs(args)
    elif args.cmd == "variant-sam":
        make_variant_sam(args)
    elif args.cmd == "spliced":
        make_spliced(args)
    elif args.cmd == "adaptor-reads":
        make_adaptor_reads(args)
    else:
        make_reads(args)


if __name__ == "__main__":
    main()
