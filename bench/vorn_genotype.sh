#!/usr/bin/env bash
# Benchmark of vorn's genotype and methylation caller. Generates a reference
# of a few megabases, reads at about 30x with known SNPs and small in-dels
# (30 % of them on one haplotype only), and bisulfite reads with known CpG
# methylation; runs the tool on both and prints aligned bases per second,
# peak memory (and bytes per covered reference position), and recall and
# precision of SNP, in-del and methylated-cytosine calls against the truth.
# Where bcftools can be installed it calls SNPs on the same alignments in
# the same run and its figures are printed beside.
#
# The SAM inputs are the generator's true alignments in the aligner's form.
# With VORN_MAPPED=1 the same reads are also mapped by vorn itself (at its
# default options, ungapped, and with -g 3 -j, gapped; each without and with
# -b) and called again, at the defaults, with -flank 5 and with the
# recommended options; false SNPs near true in-dels are counted, and bcftools
# calls the same mapped reads. The bisulfite reads are mapped too (-bisulfite
# -S 3, a directional library, without and with -b) and their methylation
# called: without -b a read can keep weaker hits elsewhere as further lines,
# and the caller counts every line it takes.
#
# The defaults admit a second allele of 10 % (-f 0.1), which at 20x is two
# reads with the same sequencing error, and the coverage range they compute
# (-p 0.01) leaves out clear SNPs at 15-17x. For data of about 30x the
# recommended options are -f 0.2 -p 0.001: over six generated data sets (SEED
# 61, 71, 81, 91, 101, 111) they reached bcftools's SNP recall and precision
# on every one, and -f 0.15 -p 0.002 or -q 25 (with -f or -p) did not; on the
# reads mapped by vorn they reached it for SEED 61, and -f 0.15 -p 0.001 (as
# good on the true alignments) did not. For SEED 81, gapped, they miss one
# heterozygous SNP more than bcftools: the mapping trims or gaps 4 of the 7
# reads that show it. -q 20 changes nothing here: the generator's qualities
# are 20 to 40. The script prints for the defaults and for the recommended
# options whether both SNP figures are at least those of bcftools in the
# same run.
#
#   [SEED=61] [VORN_RECOMMENDED='-f 0.2 -p 0.001'] bench/vorn_genotype.sh [MEGABASES] [COVERAGE]
#
# (default: 2 Mb, 30x). SEED seeds the reference; SEED + 1 and SEED + 2 seed
# the DNA and the bisulfite reads.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mb=${1:-2}
coverage=${2:-30}
seed=${SEED:-61}
recommended=${VORN_RECOMMENDED:--f 0.2 -p 0.001}

cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target vorn >/dev/null
vorn="$root/build/bin/vorn"
work=$(mktemp -d /tmp/vorn_genotype_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
gen="python3 $root/tools/gen_data.py"

length=$(awk -v mb="$mb" 'BEGIN { printf "%d", mb * 1000000 }')
reads=$((length * coverage / 100))
bs_reads=$((length * coverage / 50))
echo "generating: ${mb} Mb reference, $reads reads of 100 bases, $bs_reads bisulfite reads of 50 bases" \
  "(${coverage}x, seeds $seed, $((seed + 1)), $((seed + 2)))"
$gen reference --length "$length" --chroms 3 --seed "$seed" --out "$work/ref.fa"
$gen variant-sam --reference "$work/ref.fa" --count "$reads" --length 100 --seed $((seed + 1)) --snp-rate 0.001 \
  --indel-rate 0.0002 --het 0.3 --out "$work/dna.sam" --truth "$work/variants.tsv"
$gen bisulfite-sam --reference "$work/ref.fa" --count "$bs_reads" --length 50 --seed $((seed + 2)) --out "$work/bs.sam" \
  --truth "$work/levels.tsv"

if ! command -v bcftools >/dev/null && [ "$(id -u)" = 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y bcftools samtools >/dev/null 2>&1 || true
fi
peer=0
command -v bcftools >/dev/null && command -v samtools >/dev/null && peer=1

# Runs a command under /usr/bin/time; sets seconds and peak_kb.
timed() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$@"
  read -r seconds peak_kb < "$work/time"
}

# Recall and precision of calls "name pos kind alt" against truth lines of the
# same form. With a fourth argument the counts (right calls, truth, calls) are
# also written to that file, for target.
score() {  # truth calls label [counts]
  awk -F'\t' -v label="$3" -v counts="${4:-}" 'NR == FNR { t[$1 FS $2 FS $3] = $4; n++; next }
       { c++; k = $1 FS $2 FS $3; if ((k in t) && (t[k] == $4 || $3 != "SNP")) ok++ }
       END { printf "%-30s truth %6d  calls %6d  recall %6.2f %%  precision %6.2f %%\n", label, n, c,
             n ? 100 * ok / n : 0, c ? 100 * ok / c : 0
             if (counts != "") printf "%d %d %d\n", ok, n, c > counts }' "$1" "$2"
}

# Whether a vorn run's SNP recall and precision are both at least bcftools's,
# from the counts score wrote for the same truth; compared as exact ratios.
target() {  # vorn_counts bcftools_counts options_text
  awk -v what="$3" 'NR == 1 { ok = $1; n = $2; c = $3 } NR == 2 { bok = $1; bc = $3 }
       END { met = ok >= bok && ok * bc >= bok * c
             printf "SNP target (recall and precision at least bcftools\047s): %s with %s" \
                    "  (recall %.2f %% vs %.2f %%, precision %.2f %% vs %.2f %%)\n", met ? "met" : "NOT met", what,
                    n ? 100 * ok / n : 0, n ? 100 * bok / n : 0, c ? 100 * ok / c : 0, bc ? 100 * bok / bc : 0 }' "$1" "$2"
}

# bcftools mpileup | bcftools call -mv on a SAM file; writes its SNP and in-del
# calls in score's form and sets seconds and peak_kb (largest process of the pipe).
peer_calls() {  # sam prefix
  samtools sort -o "$2.bam" "$1" 2>/dev/null
  samtools index "$2.bam"
  [ -s "$work/ref.fa.fai" ] || samtools faidx "$work/ref.fa"
  timed sh -c "bcftools mpileup -f '$work/ref.fa' '$2.bam' 2>/dev/null | bcftools call -mv -Ov -o '$2.vcf' 2>/dev/null"
  # VCF places a deletion or insertion at the base before it; the truth at the
  # first deleted base, or at the base after the insertion.
  awk -F'\t' '!/^#/ && length($4) == 1 && length($5) == 1 { print $1 "\t" $2 "\tSNP\t" $5 }' "$2.vcf" > "$2_snp.tsv"
  awk -F'\t' '!/^#/ && (length($4) != 1 || length($5) != 1) { print $1 "\t" $2 + 1 "\tINDEL\t-" }' "$2.vcf" \
    > "$2_indel.tsv"
}

# The reads of a SAM file of true alignments as FASTQ, as sequenced: the
# reverse-strand lines turned back.
reads_as_sequenced() {  # sam fastq
  awk -F'\t' '!/^@/ { s = $10; q = $11
    if ($2 == 16) { r = ""; rq = ""
      for (i = length(s); i > 0; i--) { b = substr(s, i, 1)
        r = r (b == "A" ? "T" : b == "C" ? "G" : b == "G" ? "C" : b == "T" ? "A" : b); rq = rq substr(q, i, 1) }
      s = r; q = rq }
    print "@" $1 "\n" s "\n+\n" q }' "$1" > "$2"
}

# SNP calls of a result file: a call is a SNP when its allele text holds a
# base other than the reference.
snp_calls() {  # calls out
  awk -F'\t' '{ for (i = 1; i <= length($8); i++) { a = substr($8, i, 1)
                   if (a ~ /[ACGT]/ && a != toupper($3)) { print $1 "\t" $2 "\tSNP\t" a; break } } }' "$1" > "$2"
}

awk -F'\t' '$3 == "SNP" { print $1 "\t" $2 "\tSNP\t" $5 }' "$work/variants.tsv" > "$work/truth_snp.tsv"
awk -F'\t' '$3 != "SNP" { print $1 "\t" $2 "\tINDEL\t" $3 }' "$work/variants.tsv" > "$work/truth_indel.tsv"
covered=$(grep -v '^>' "$work/ref.fa" | tr -d '\nN' | wc -c)

echo
echo "== SNP and in-del calls: vorn -program genotype"
timed "$vorn" -program genotype -sam "$work/dna.sam" -d "$work/ref.fa" -o "$work/calls.txt" -log "$work/dna.log"
bases=$((reads * 100))
printf 'seconds %.2f   aligned bases/s %.0f   reference positions/s %.0f   peak %.1f MB   %.1f bytes per covered position\n' \
  "$seconds" "$(echo "$bases / $seconds" | bc -l)" "$(echo "$covered / $seconds" | bc -l)" \
  "$(echo "$peak_kb / 1024" | bc -l)" "$(echo "$peak_kb * 1024 / $covered" | bc -l)"
# An in-del call has field 9 or 10.
snp_calls "$work/calls.txt" "$work/vorn_snp.tsv"
awk -F'\t' 'NF >= 9 { print $1 "\t" $2 "\tINDEL\t-" }' "$work/calls.txt" > "$work/vorn_indel.tsv"
score "$work/truth_snp.tsv" "$work/vorn_snp.tsv" "vorn SNPs" "$work/vorn_snp.counts"
# The default -f 0.1 admits a second allele seen twice in twenty reads; -f 0.2
# keeps heterozygous SNPs (about half the reads) and drops such error pairs.
"$vorn" -program genotype -sam "$work/dna.sam" -d "$work/ref.fa" -f 0.2 -o "$work/calls_f02.txt" -log "$work/f02.log"
snp_calls "$work/calls_f02.txt" "$work/vorn_snp_f02.tsv"
score "$work/truth_snp.tsv" "$work/vorn_snp_f02.tsv" "vorn SNPs with -f 0.2"
# -p 0.001 also admits positions of low coverage (the range starts lower).
"$vorn" -program genotype -sam "$work/dna.sam" -d "$work/ref.fa" -f 0.2 -p 0.001 -o "$work/calls_p.txt" -log "$work/p.log"
snp_calls "$work/calls_p.txt" "$work/vorn_snp_p.tsv"
score "$work/truth_snp.tsv" "$work/vorn_snp_p.tsv" "vorn SNPs -f 0.2 -p 0.001" "$work/vorn_snp_p.counts"
# The recommended options (see the head of the script); by default the run above.
if [ "$recommended" = "-f 0.2 -p 0.001" ]; then
  cp "$work/calls_p.txt" "$work/calls_rec.txt"
  cp "$work/vorn_snp_p.counts" "$work/vorn_snp_rec.counts"
else
  "$vorn" -program genotype -sam "$work/dna.sam" -d "$work/ref.fa" $recommended -o "$work/calls_rec.txt" \
    -log "$work/rec.log"
  snp_calls "$work/calls_rec.txt" "$work/vorn_snp_rec.tsv"
  score "$work/truth_snp.tsv" "$work/vorn_snp_rec.tsv" "vorn SNPs $recommended" "$work/vorn_snp_rec.counts"
fi
# Where the defaults lose: false SNPs by the reads that show their base, and
# missed SNPs by their coverage (from the -f 0.2 -p 0.001 run) beside the
# lowest coverage of a reported SNP and the automatic range.
echo "vorn at its defaults:"
python3 "$root/bench/genotype_misses.py" "$work/variants.tsv" "$work/calls.txt" "$work/calls_p.txt" | sed 's/^/  /'
awk '/^Estimated Cov/ { m = $4 } /^Estimated S.D/ { s = $4 } /^Consider maximum/ { x = $5 }
     END { printf "  automatic range: mean %s, s.d. %s, maximum %s\n", m, s, x }' "$work/dna.log"
score "$work/truth_indel.tsv" "$work/vorn_indel.tsv" "vorn in-dels"
awk -F'\t' '$3 == "INS"' "$work/variants.tsv" | cut -f1,2 | sed 's/$/\tINDEL\t-/' > "$work/truth_ins.tsv"
awk -F'\t' '$3 == "DEL"' "$work/variants.tsv" | cut -f1,2 | sed 's/$/\tINDEL\t-/' > "$work/truth_del.tsv"
awk -F'\t' 'NF >= 9 && $9 != "" { print $1 "\t" $2 "\tINDEL\t-" }' "$work/calls.txt" > "$work/vorn_ins.tsv"
awk -F'\t' 'NF >= 10 { print $1 "\t" $2 "\tINDEL\t-" }' "$work/calls.txt" > "$work/vorn_del.tsv"
score "$work/truth_ins.tsv" "$work/vorn_ins.tsv" "  insertions"
score "$work/truth_del.tsv" "$work/vorn_del.tsv" "  deletions"
awk -F'\t' 'NF >= 9 { print $1 "\t" $2 "\tINDEL\t-" }' "$work/calls_rec.txt" > "$work/vorn_indel_rec.tsv"
score "$work/truth_indel.tsv" "$work/vorn_indel_rec.tsv" "vorn in-dels $recommended"

if [ "${VORN_MAPPED:-0}" = 1 ]; then
  echo
  echo "== SNP calls on the same reads mapped by vorn (VORN_MAPPED=1)"
  reads_as_sequenced "$work/dna.sam" "$work/reads.fq"
  for mode in ungapped ungapped-b gapped gapped-b; do
    map_options=""
    case $mode in gapped*) map_options="-g 3 -j" ;; esac
    case $mode in *-b) map_options="${map_options:+$map_options }-b" ;; esac
    timed "$vorn" -d "$work/ref.fa" -fastq "$work/reads.fq" -sam -cpu "${VORN_CPU:-3}" $map_options \
      -o "$work/mapped_$mode.sam" -log "$work/map_$mode.log" >/dev/null 2>&1
    printf 'vorn mapping, %s (%s): %.1f s\n' "$mode" "${map_options:-defaults}" "$seconds"
    run=0
    for call_options in "" "-flank 5" "$recommended"; do
      run=$((run + 1))
      "$vorn" -program genotype -sam "$work/mapped_$mode.sam" -d "$work/ref.fa" $call_options \
        -o "$work/mapped_calls.txt" -log "$work/mapped_calls.log"
      snp_calls "$work/mapped_calls.txt" "$work/mapped_snp.tsv"
      score "$work/truth_snp.tsv" "$work/mapped_snp.tsv" "  $mode ${call_options:-defaults}" \
        "$work/mapped_${mode}_$run.counts"
      python3 "$root/bench/genotype_misses.py" "$work/variants.tsv" "$work/mapped_calls.txt" | sed -n '1s/^/    /p'
    done
    # bcftools on the same mapped reads: the target for this mode.
    if [ "$peer" = 1 ]; then
      peer_calls "$work/mapped_$mode.sam" "$work/mapped_bcf_$mode"
      score "$work/truth_snp.tsv" "$work/mapped_bcf_${mode}_snp.tsv" "  $mode, bcftools" "$work/mapped_bcf_$mode.counts"
      target "$work/mapped_${mode}_1.counts" "$work/mapped_bcf_$mode.counts" "the defaults" | sed 's/^/    /'
      target "$work/mapped_${mode}_3.counts" "$work/mapped_bcf_$mode.counts" "$recommended" | sed 's/^/    /'
    fi
  done
fi

if [ "$peer" = 1 ]; then
  echo
  echo "== SNP and in-del calls: bcftools mpileup | bcftools call -mv on the same alignments"
  peer_calls "$work/dna.sam" "$work/bcf"
  printf 'seconds %.2f   aligned bases/s %.0f   peak %.1f MB (largest process of the pipe)\n' "$seconds" \
    "$(echo "$bases / $seconds" | bc -l)" "$(echo "$peak_kb / 1024" | bc -l)"
  score "$work/truth_snp.tsv" "$work/bcf_snp.tsv" "bcftools SNPs" "$work/bcf_snp.counts"
  score "$work/truth_indel.tsv" "$work/bcf_indel.tsv" "bcftools in-dels"
  target "$work/vorn_snp.counts" "$work/bcf_snp.counts" "the defaults"
  target "$work/vorn_snp_rec.counts" "$work/bcf_snp.counts" "$recommended"
else
  echo "(bcftools or samtools not available: no peer comparison)"
fi

echo
echo "== methylation calls: vorn -program genotype -bisulfite"
timed "$vorn" -program genotype -bisulfite -sam "$work/bs.sam" -d "$work/ref.fa" -o "$work/meth.txt" \
  -log "$work/bs.log"
bs_bases=$((bs_reads * 50))
printf 'seconds %.2f   aligned bases/s %.0f   reference positions/s %.0f   peak %.1f MB   %.1f bytes per covered position\n' \
  "$seconds" "$(echo "$bs_bases / $seconds" | bc -l)" "$(echo "$covered / $seconds" | bc -l)" \
  "$(echo "$peak_kb / 1024" | bc -l)" "$(echo "$peak_kb * 1024 / $covered" | bc -l)"
# Truth: a cytosine is methylated when its level is 0.5 or more (only CpG
# cytosines have a level; all others are never methylated). A call is a
# methylated cytosine when its status is M.
methylation_score() {  # calls label
  awk -F'\t' -v OFS='\t' -v label="$2" '
    NR == FNR { level[$1 FS ($2 + 1) FS ($3 == "+" ? "C" : "G")] = $4; if ($4 >= 0.5) truem++; next }
    $3 == "C" || $3 == "G" {
      k = $1 FS $2 FS $3; l = (k in level) ? level[k] : 0
      calls++; if ($9 == "M") { m++; if (l >= 0.5) tp++ }
      if ($8 >= 0) { err += ($8 > l ? $8 - l : l - $8); scored++ }
      if ($8 >= 0 && (k in level)) { cpg_err += ($8 > l ? $8 - l : l - $8); cpg++ }
    }
    END {
      printf "%-30s truth %6d  calls %6d  recall %6.2f %%  precision %6.2f %%\n", label, truem, m,
        truem ? 100 * tp / truem : 0, m ? 100 * tp / m : 0
      printf "cytosines called %d, mean absolute error of the level %.4f over %d with a level (CpG: %.4f over %d)\n",
        calls, scored ? err / scored : 0, scored, cpg ? cpg_err / cpg : 0, cpg
    }' "$work/levels.tsv" "$1"
}
methylation_score "$work/meth.txt" "vorn methylated Cs (M)"

if [ "${VORN_MAPPED:-0}" = 1 ]; then
  echo
  echo "== methylation calls on the bisulfite reads mapped by vorn (VORN_MAPPED=1)"
  reads_as_sequenced "$work/bs.sam" "$work/bs_reads.fq"
  for map_options in "-bisulfite -S 3" "-bisulfite -S 3 -b"; do
    timed "$vorn" -d "$work/ref.fa" -fastq "$work/bs_reads.fq" -sam -cpu "${VORN_CPU:-3}" $map_options \
      -o "$work/bs_mapped.sam" -log "$work/bs_map.log" >/dev/null 2>&1
    printf 'vorn mapping (%s): %.1f s, %d SAM lines for %d reads\n' "$map_options" "$seconds" \
      "$(grep -vc '^@' "$work/bs_mapped.sam")" "$bs_reads"
    "$vorn" -program genotype -bisulfite -sam "$work/bs_mapped.sam" -d "$work/ref.fa" -o "$work/bs_mapped_meth.txt" \
      -log "$work/bs_mapped_calls.log"
    methylation_score "$work/bs_mapped_meth.txt" "  $map_options"
  done
fi
