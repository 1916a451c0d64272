#!/usr/bin/env bash
# Installs the dependencies, builds the programs and runs the example
# pipeline on the small data in examples/. Results go to example-output/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" release
bin="$root/build/bin"
out="$root/example-output"
mkdir -p "$out"

if [ -x "$bin/vorn" ]; then
  echo "== vorn (usage)"
  "$bin/vorn" 2>&1 | tee "$out/vorn-usage.txt"
  echo "== vorn (maps 2,000 generated reads of 100 bases to examples/reference.fa)"
  python3 "$root/tools/gen_data.py" reads --reference "$root/examples/reference.fa" --count 2000 \
    --length 100 --seed 3 --both-strands --mismatch-rate 0.01 --out "$out/vorn-reads.fq" \
    --truth "$out/vorn-reads.truth.tsv"
  "$bin/vorn" -d "$root/examples/reference.fa" -fastq "$out/vorn-reads.fq" -sam \
    -o "$out/vorn.sam" -log "$out/vorn.log"
  awk '!/^@/ && n++ < 3' "$out/vorn.sam" | cut -c1-150
  grep -A1 '^Reads aligned' "$out/vorn.log"
  echo "SAM: $out/vorn.sam, log: $out/vorn.log"
  echo "== vorn -bisulfite (2,000 generated directional bisulfite reads, CpG methylated at 70 %)"
  python3 "$root/tools/gen_data.py" reads --reference "$root/examples/reference.fa" --count 2000 \
    --length 100 --seed 4 --both-strands --bisulfite --methylation 0.7 --mismatch-rate 0.005 \
    --out "$out/vorn-bisulfite.fq" --truth "$out/vorn-bisulfite.truth.tsv"
  # -b: only each read's best-scoring hits, so that the methylation caller
  # below, which counts every line of a read, gets no weaker hits elsewhere.
  "$bin/vorn" -d "$root/examples/reference.fa" -fastq "$out/vorn-bisulfite.fq" -sam -bisulfite -b \
    -trim 2 10 -max_seed_hits 10 -max_best_hits 10 -o "$out/vorn-bisulfite.sam" -log "$out/vorn-bisulfite.log"
  awk '!/^@/ && n++ < 3' "$out/vorn-bisulfite.sam" | cut -c1-150
  echo "reads, mapped %, at true position and strand %, placed wrongly %:"
  python3 "$root/bench/sam_accuracy.py" "$out/vorn-bisulfite.sam" "$out/vorn-bisulfite.truth.tsv" --bisulfite
  echo "== vorn -D / -R (the example reference saved as a database, then the reads mapped against it)"
  "$bin/vorn" -d "$root/examples/reference.fa" -D "$out/vorn-example.db" -log "$out/vorn-database.log"
  "$bin/vorn" -R "$out/vorn-example.db" -fastq "$out/vorn-reads.fq" -sam -o "$out/vorn-database.sam" \
    -log "$out/vorn-database-map.log"
  if cmp -s <(grep -v '^@PG' "$out/vorn.sam") <(grep -v '^@PG' "$out/vorn-database.sam"); then
    echo "the database run gives the same SAM as the FASTA run"
  else
    echo "the database run and the FASTA run differ" >&2
  fi
fi

if [ -x "$bin/refconvert" ]; then
  echo "== refconvert (CpG-aware C->T copy of examples/reference.fa)"
  # refconvert writes its outputs next to its input: work on a copy.
  cp "$root/examples/reference.fa" "$out/reference.fa"
  "$bin/refconvert" "$out/reference.fa" cpg ctot > "$out/reference.fa.echo.txt"
  echo "converted reference: $out/reference.fa.bin ($(cat "$out/reference.fa.N") bases)"
fi

if [ -x "$bin/pekodex" ]; then
  echo "== pekodex (BWT index of examples/reference.fa, both conversions)"
  # pekodex takes one sequence per FASTA file: split the example reference.
  idx="$out/pekodex-index"
  rm -rf "$idx" && mkdir -p "$idx"
  awk -v dir="$idx" '/^>/ { f = dir "/" substr($1, 2) ".fa"; print f > (dir "/list") } { print > f }' \
    "$root/examples/reference.fa"
  "$bin/pekodex" -r "$idx/list" -P "$idx" -G 1 > "$out/pekodex-CT.log"
  "$bin/pekodex" -r "$idx/list" -P "$idx" -G 2 > "$out/pekodex-GA.log"
  echo "BWT index: $idx (CT.* and GA.* files, ta.ta, cg.cg)"
fi

if [ -x "$bin/vorn" ]; then
  echo "== vorn -program pairing (generated paired-end alignments, both ends in one file)"
  python3 "$root/tools/gen_paired_sam.py" --pairs 2000 --seed 7 --out "$out/pairs.sam"
  "$bin/vorn" -program pairing -sam1 "$out/pairs.sam" -pe_type 0 -range 0 1000 10000 -default_output \
    -o "$out/pairing_" -log "$out/pairing.log" 2>/dev/null
  grep -E '^(UNIQUE_PAIR|UNIQUE_SINGLE|Library size|Dev.standard) ' "$out/pairing.log"
  echo "class files: $out/pairing_UNIQUE_PAIR, $out/pairing_UNIQUE_SINGLE"
fi

if [ -x "$bin/vorn" ]; then
  echo "== vorn -program genotype -bisulfite (methylation calls from the SAM of vorn -bisulfite -b above)"
  echo "(mapped with -b: the caller counts every line of a read, so weaker hits would add false evidence)"
  "$bin/vorn" -program genotype -bisulfite -sam "$out/vorn-bisulfite.sam" -d "$root/examples/reference.fa" \
    -o "$out/genotype_methylation.txt" -log "$out/genotype_methylation.log"
  grep -E '^(Putative Cs passing filter|Mean methylation level)' "$out/genotype_methylation.log"
  # The generated reads carry every CpG cytosine methylated at 70 %.
  awk -F'\t' 'NR == FNR { if (/^>/) { name = substr($1, 2); sub(/ .*/, "", name); next }
      seq[name] = seq[name] toupper($0); next }
    { s = seq[$1]; cpg = ($3 == "C" && substr(s, $2 + 1, 1) == "G") || ($3 == "G" && substr(s, $2 - 1, 1) == "C")
      if (cpg && $8 >= 0) { sum += $8; n++ } }
    END { printf "mean level of the %d CpG cytosines called: %.3f (generated at 0.700)\n", n, n ? sum / n : 0 }' \
    "$root/examples/reference.fa" "$out/genotype_methylation.txt"
  echo "methylation calls (name position base A C G T level status): $out/genotype_methylation.txt"
fi

if [ -x "$bin/sorv" ]; then
  echo "== sorv (methylation levels from examples/bisulfite.sam, generated with known levels)"
  "$bin/sorv" unique "$root/examples/bisulfite.sam" > "$out/bisulfite.unique"
  # Call lines carry no reference name: one index file and one call run per reference.
  calls=()
  for chrom in $(grep '^>' "$root/examples/reference.fa" | cut -c2- | cut -d' ' -f1); do
    "$bin/sorv" index -r "$chrom" "$out/bisulfite.unique" "$root/examples/reference.fa" > "$out/bisulfite.$chrom.index"
    "$bin/sorv" call "$out/bisulfite.$chrom.index" > "$out/bisulfite.$chrom.calls"
    calls+=("$chrom=$out/bisulfite.$chrom.calls")
  done
  python3 "$root/tools/methylation_coverage.py" --truth "$root/examples/bisulfite_levels.tsv" "${calls[@]}"
  echo "unique reads: $out/bisulfite.unique; calls (position strand reads estimate ( low , high )): $out/bisulfite.*.calls"
fi

if [ -x "$bin/quarnel" ]; then
  echo "== quarnel (reduced-representation bisulfite reads, single-end and paired, SAM and BAM)"
  python3 "$root/tools/gen_data.py" rrbs --reference "$root/examples/reference.fa" --count 2000 \
    --length 36 --seed 5 --mismatch-rate 0.005 --out "$out/rrbs.fq" --truth "$out/rrbs.truth.tsv"
  python3 "$root/tools/gen_data.py" rrbs --reference "$root/examples/reference.fa" --count 2000 \
    --length 36 --seed 6 --paired --out "$out/rrbs_1.fq" --out-b "$out/rrbs_2.fq" \
    --truth "$out/rrbs_pairs.truth.tsv"
  "$bin/quarnel" -a "$out/rrbs.fq" -d "$root/examples/reference.fa" -o "$out/rrbs.sam" -p 2 \
    > "$out/quarnel-single.log"
  "$bin/quarnel" -a "$out/rrbs_1.fq" -b "$out/rrbs_2.fq" -d "$root/examples/reference.fa" \
    -o "$out/rrbs_pairs.bam" -p 2 > "$out/quarnel-paired.log"
  grep -h 'Total\|pairs:\|single' "$out/quarnel-single.log" "$out/quarnel-paired.log"
  echo "alignments: $out/rrbs.sam, $out/rrbs_pairs.bam (truth in *.truth.tsv)"
fi

if [ -x "$bin/peko_bw" ] && [ -d "$out/pekodex-index" ]; then
  echo "== peko_bw (generated bisulfite reads, single and paired, against that index)"
  gen="$root/tools/gen_data.py"
  python3 "$gen" reads --reference "$root/examples/reference.fa" --count 200 --length 60 \
    --seed 11 --bisulfite --both-strands --format peko --out "$out/peko-reads.txt" \
    --truth "$out/peko-reads.truth"
  python3 "$gen" pairs --reference "$root/examples/reference.fa" --count 100 --length 50 \
    --seed 12 --out1 "$out/peko-mates1.txt" --out2 "$out/peko-mates2.txt" \
    --truth "$out/peko-pairs.truth"
  "$bin/peko_bw" -P "$out/pekodex-index" -s "$out/peko-reads.txt" -o "$out/peko-single.txt" \
    | tee "$out/peko-single.log"
  "$bin/peko_bw" -P "$out/pekodex-index" -p -1 "$out/peko-mates1.txt" -2 "$out/peko-mates2.txt" \
    -o "$out/peko-pairs.txt" | tee "$out/peko-pairs.log"
  if [ -x "$bin/pekoconv" ]; then
    echo "== pekoconv (peko_bw results to SAM)"
    echo "$out/peko-pairs.txt" > "$out/peko-pairs.list"
    echo "$out/peko-pairs.txt.single_mates" > "$out/peko-single-mates.list"
    echo "$out/peko-single.txt" > "$out/peko-single.list"
    # The SAM files are appended to: start from empty ones.
    rm -f "$out"/peko_forw.sam "$out"/peko_rev.sam
    "$bin/pekoconv" -p "$out/peko-pairs.list" -m "$out/peko-single-mates.list" \
      -s "$out/peko-single.list" -P "$out/peko"
    echo "SAM: $out/peko_forw.sam, $out/peko_rev.sam"
  fi
fi

if [ -x "$bin/tulk" ]; then
  echo "== tulk (generated SOLiD bisulfite reads against examples/reference.fa, with the census)"
  python3 "$root/tools/gen_data.py" reads --reference "$root/examples/reference.fa" --count 500 \
    --length 50 --seed 5 --format csfasta --bisulfite --both-strands --colour-error-rate 0.02 \
    --out "$out/tulk-reads.csfasta" --qual "$out/tulk-reads.qual" --truth "$out/tulk-reads.truth"
  rm -rf "$out/tulk"
  "$bin/tulk" -p -r "$root/examples/reference.fa" -c "$out/tulk-reads.csfasta" \
    -q "$out/tulk-reads.qual" -d "$out/tulk" -v 2 -u y -T 2 > "$out/tulk.log"
  echo "tulk output: $out/tulk (alignments.txt, stats/, census/bisulfite/)"
fi

echo "Results are in $out"
