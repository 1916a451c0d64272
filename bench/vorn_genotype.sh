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
# default options, ungapped, and with -g 3 -j, gapped) and called again, at
# the defaults and with -flank 5; false SNPs near true in-dels are counted.
#
#   bench/vorn_genotype.sh [MEGABASES] [COVERAGE]   (default: 2 Mb, 30x)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mb=${1:-2}
coverage=${2:-30}

cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$root/build" --target vorn >/dev/null
vorn="$root/build/bin/vorn"
work=$(mktemp -d /tmp/vorn_genotype_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT
gen="python3 $root/tools/gen_data.py"

length=$(awk -v mb="$mb" 'BEGIN { printf "%d", mb * 1000000 }')
reads=$((length * coverage / 100))
bs_reads=$((length * coverage / 50))
echo "generating: ${mb} Mb reference, $reads reads of 100 bases, $bs_reads bisulfite reads of 50 bases (${coverage}x)"
$gen reference --length "$length" --chroms 3 --seed 61 --out "$work/ref.fa"
$gen variant-sam --reference "$work/ref.fa" --count "$reads" --length 100 --seed 62 --snp-rate 0.001 \
  --indel-rate 0.0002 --het 0.3 --out "$work/dna.sam" --truth "$work/variants.tsv"
$gen bisulfite-sam --reference "$work/ref.fa" --count "$bs_reads" --length 50 --seed 63 --out "$work/bs.sam" \
  --truth "$work/levels.tsv"

# Runs a command under /usr/bin/time; sets seconds and peak_kb.
timed() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$@"
  read -r seconds peak_kb < "$work/time"
}

# Recall and precision of calls "name pos kind alt" against truth lines of the same form.
score() {  # truth calls label
  awk -F'\t' -v label="$3" 'NR == FNR { t[$1 FS $2 FS $3] = $4; n++; next }
       { c++; k = $1 FS $2 FS $3; if ((k in t) && (t[k] == $4 || $3 != "SNP")) ok++ }
       END { printf "%-26s truth %6d  calls %6d  recall %6.2f %%  precision %6.2f %%\n", label, n, c,
             n ? 100 * ok / n : 0, c ? 100 * ok / c : 0 }' "$1" "$2"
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
score "$work/truth_snp.tsv" "$work/vorn_snp.tsv" "vorn SNPs"
# The default -f 0.1 admits a second allele seen twice in twenty reads; -f 0.2
# keeps heterozygous SNPs (about half the reads) and drops such error pairs.
"$vorn" -program genotype -sam "$work/dna.sam" -d "$work/ref.fa" -f 0.2 -o "$work/calls_f02.txt" -log "$work/f02.log"
snp_calls "$work/calls_f02.txt" "$work/vorn_snp_f02.tsv"
score "$work/truth_snp.tsv" "$work/vorn_snp_f02.tsv" "vorn SNPs with -f 0.2"
# -p 0.001 also admits positions of low coverage (the range starts lower).
"$vorn" -program genotype -sam "$work/dna.sam" -d "$work/ref.fa" -f 0.2 -p 0.001 -o "$work/calls_p.txt" -log "$work/p.log"
snp_calls "$work/calls_p.txt" "$work/vorn_snp_p.tsv"
score "$work/truth_snp.tsv" "$work/vorn_snp_p.tsv" "vorn SNPs -f 0.2 -p 0.001"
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

if [ "${VORN_MAPPED:-0}" = 1 ]; then
  echo
  echo "== SNP calls on the same reads mapped by vorn (VORN_MAPPED=1)"
  # The reads as sequenced: reverse-strand lines turned back.
  awk -F'\t' '!/^@/ { s = $10; q = $11
    if ($2 == 16) { r = ""; rq = ""
      for (i = length(s); i > 0; i--) { b = substr(s, i, 1)
        r = r (b == "A" ? "T" : b == "C" ? "G" : b == "G" ? "C" : b == "T" ? "A" : b); rq = rq substr(q, i, 1) }
      s = r; q = rq }
    print "@" $1 "\n" s "\n+\n" q }' "$work/dna.sam" > "$work/reads.fq"
  for mode in ungapped gapped; do
    map_options=""
    [ "$mode" = gapped ] && map_options="-g 3 -j"
    timed "$vorn" -d "$work/ref.fa" -fastq "$work/reads.fq" -sam -cpu "${VORN_CPU:-3}" $map_options \
      -o "$work/mapped_$mode.sam" -log "$work/map_$mode.log" >/dev/null 2>&1
    printf 'vorn mapping, %s (%s): %.1f s\n' "$mode" "${map_options:-defaults}" "$seconds"
    for call_options in "" "-flank 5"; do
      "$vorn" -program genotype -sam "$work/mapped_$mode.sam" -d "$work/ref.fa" $call_options \
        -o "$work/mapped_calls.txt" -log "$work/mapped_calls.log"
      snp_calls "$work/mapped_calls.txt" "$work/mapped_snp.tsv"
      score "$work/truth_snp.tsv" "$work/mapped_snp.tsv" "  $mode ${call_options:-defaults}"
      python3 "$root/bench/genotype_misses.py" "$work/variants.tsv" "$work/mapped_calls.txt" | sed -n '1s/^/    /p'
    done
  done
fi

if ! command -v bcftools >/dev/null && [ "$(id -u)" = 0 ]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y bcftools samtools >/dev/null 2>&1 || true
fi
if command -v bcftools >/dev/null && command -v samtools >/dev/null; then
  echo
  echo "== SNP and in-del calls: bcftools mpileup | bcftools call -mv on the same alignments"
  samtools sort -o "$work/dna.bam" "$work/dna.sam" 2>/dev/null
  samtools index "$work/dna.bam"
  samtools faidx "$work/ref.fa"
  timed sh -c "bcftools mpileup -f '$work/ref.fa' '$work/dna.bam' 2>/dev/null | bcftools call -mv -Ov -o '$work/bcf.vcf' 2>/dev/null"
  printf 'seconds %.2f   aligned bases/s %.0f   peak %.1f MB (largest process of the pipe)\n' "$seconds" \
    "$(echo "$bases / $seconds" | bc -l)" "$(echo "$peak_kb / 1024" | bc -l)"
  # VCF places a deletion or insertion at the base before it; the truth at the
  # first deleted base, or at the base after the insertion.
  awk -F'\t' '!/^#/ && length($4) == 1 && length($5) == 1 { print $1 "\t" $2 "\tSNP\t" $5 }' "$work/bcf.vcf" \
    > "$work/bcf_snp.tsv"
  awk -F'\t' '!/^#/ && (length($4) != 1 || length($5) != 1) { print $1 "\t" $2 + 1 "\tINDEL\t-" }' "$work/bcf.vcf" \
    > "$work/bcf_indel.tsv"
  score "$work/truth_snp.tsv" "$work/bcf_snp.tsv" "bcftools SNPs"
  score "$work/truth_indel.tsv" "$work/bcf_indel.tsv" "bcftools in-dels"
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
awk -F'\t' -v OFS='\t' '
  NR == FNR { level[$1 FS ($2 + 1) FS ($3 == "+" ? "C" : "G")] = $4; if ($4 >= 0.5) truem++; next }
  $3 == "C" || $3 == "G" {
    k = $1 FS $2 FS $3; l = (k in level) ? level[k] : 0
    calls++; if ($9 == "M") { m++; if (l >= 0.5) tp++ }
    if ($8 >= 0) { err += ($8 > l ? $8 - l : l - $8); scored++ }
  }
  END {
    printf "%-26s truth %6d  calls %6d  recall %6.2f %%  precision %6.2f %%\n", "vorn methylated Cs (M)", truem, m,
      truem ? 100 * tp / truem : 0, m ? 100 * tp / m : 0
    printf "cytosines called %d, mean absolute error of the level %.4f over %d with a level\n", calls, err / scored, scored
  }' "$work/levels.tsv" "$work/meth.txt"
