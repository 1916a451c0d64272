#!/usr/bin/env bash
# Mapping benchmark of vorn: a generated reference of 5 Mb (4 sequences, a
# repeated stretch in each) and 200,000 reads of 100 bases (about 1 %
# substitutions, 5 % of the reads with a small insertion or deletion, both
# strands, known true positions). vorn maps them at 1 and 4 threads, first
# indexing the FASTA reference inside the timed run (vorn), then loading a
# database file saved beforehand with -D (vorn-R, as the peers load their
# prebuilt indexes); when
# bowtie2 or bwa are present (installed from Debian unless NO_INSTALL=1) they
# map the same reads in the same run. Prints per run: seconds, reads per
# second, peak memory (and per reference base), and the shares of reads
# mapped, at their true position and placed wrongly (a read counts by its
# primary SAM line; see sam_accuracy.py). The 4-thread run is repeated with
# -b (vorn-b: only each read's best-scoring hits, the hit list not capped),
# whose accuracy can differ where a read's list fills with weaker hits before
# its true locus is found. At the end samtools flagstat's primary records of
# each vorn SAM beside its number of reads with a line.
#
# A bisulfite workload follows (and a colour-space bisulfite one, below): 100,000 directional reads of 100 bases from
# both strands (CpG cytosines methylated at 70 %, every other cytosine
# converted, 0.5 % substitutions) mapped with -bisulfite at 4 threads, twice:
# as a directional library is mapped (-S 3: the two C-to-T searches, which
# find the forward strands' reads of either orientation; vorn-bsD) and with
# all four converted searches a non-directional library needs (the default
# -S 2; vorn-bs), and as a directional library with -b (vorn-bsD-b). A read
# counts as true only at its true position and strand with the matching ZS:Z
# tag. Each speed is printed as a share of the plain run at 4 threads.
#
#   bench/vorn_map.sh [reads] [work directory]
#   VORN_OPTIONS="..." overrides vorn's mapping options; VORN=path maps with
#   that vorn binary instead of building build/bin/vorn.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
reads=${1:-200000}
work=${2:-$(mktemp -d /tmp/vorn_map.XXXXXX)}
mkdir -p "$work"
length=5000000
# -g 3 -j: gapped alignment of every candidate (reads carry indels);
# -pst_word_range 4 4: the screen of 4-base words (a 7-base table costs
# 256 MB and most of a minute to build); -trim 2 10 and the two buffer sizes
# fix what the auto-setting trials would otherwise search on a first block
# of 100,000 reads (the trials map that block once per setting tried).
options=${VORN_OPTIONS:--g 3 -j -pst_word_range 4 4 -trim 2 10 -max_seed_hits 10 -max_best_hits 10}

if [ -z "${VORN:-}" ]; then
  cmake --build "$root/build" --target vorn -j4 >/dev/null
fi
vorn=${VORN:-$root/build/bin/vorn}
gen="$root/tools/gen_data.py"

# Colour-space bisulfite workload: 100,000 SOLiD reads of 50 colours from
# both strands of a 4 Mb genome (4 sequences), CpG cytosines methylated,
# every other cytosine converted, 2 % colour errors (COLOUR_ERRORS), mapped
# with -bisulfite -S 3 at 4 threads and at 1 (the two SAM files compared)
# and with -b at 4 threads, and by tulk (-v 2, 4 threads) on the same reads.
# VORN_BEFORE=path runs that vorn too (an earlier build, for figures in one
# window). Shares of reads at their true position and strand by their
# primary line (sam_accuracy.py --bisulfite) and placed wrongly; tulk's by
# tulk_accuracy.py.
# COLOUR_ONLY=1 runs this workload alone.
colour_bisulfite_workload() {
  colour_reads=${COLOUR_READS:-100000}
  colour_errors=${COLOUR_ERRORS:-0.02}
  colour_options=${VORN_COLOUR_OPTIONS:--trim 2 10 -max_trim_len 20 -max_seed_hits 10 -max_best_hits 10}
  cmake --build "$root/build" --target tulk -j4 >/dev/null
  if [ ! -s "$work/colour_ref.fa" ]; then
    python3 "$gen" reference --length 4000000 --chroms 4 --seed 61 --out "$work/colour_ref.fa"
  fi
  if [ ! -s "$work/colour_bis.csfasta" ]; then
    python3 "$gen" reads --reference "$work/colour_ref.fa" --count "$colour_reads" --length 50 --seed 63 \
      --format csfasta --bisulfite --methylation 1.0 --both-strands --colour-error-rate "$colour_errors" \
      --out "$work/colour_bis.csfasta" --qual "$work/colour_bis.qual" --truth "$work/colour_bis.truth.tsv"
  fi
  echo "colour-space bisulfite: $colour_reads reads of 50 colours, $colour_errors colour errors; vorn options: -bisulfite -S 3 $colour_options"
  printf "%-12s %7s %9s %10s %8s %7s\n" tool threads seconds reads/s true% wrong%
  colour_report() {  # tool threads timefile true wrong
    local seconds
    read -r seconds _ < "$3"
    awk -v tool="$1" -v t="$2" -v s="$seconds" -v n="$colour_reads" -v ok="$4" -v bad="$5" \
      'BEGIN { printf "%-12s %7d %9.1f %10.0f %8s %7s\n", tool, t, s, (s > 0 ? n / s : 0), ok, bad }'
  }
  colour_runs="vorn-cs:$vorn"
  [ -n "${VORN_BEFORE:-}" ] && colour_runs="vorn-before:$VORN_BEFORE $colour_runs"
  local run tool binary threads
  for run in $colour_runs; do
    tool=${run%%:*}
    binary=${run#*:}
    for threads in 4 1; do
      /usr/bin/time -f "%e %M" -o "$work/$tool.$threads.time" \
        "$binary" -d "$work/colour_ref.fa" -csfasta "$work/colour_bis.csfasta" -qual "$work/colour_bis.qual" -sam \
        -bisulfite -S 3 -cpu "$threads" $colour_options -o "$work/$tool.$threads.sam" -log "$work/$tool.$threads.log"
      set -- $(python3 "$root/bench/sam_accuracy.py" "$work/$tool.$threads.sam" "$work/colour_bis.truth.tsv" --bisulfite)
      colour_report "$tool" "$threads" "$work/$tool.$threads.time" "$3" "$4"
    done
    if cmp -s <(grep -v '^@PG' "$work/$tool.1.sam") <(grep -v '^@PG' "$work/$tool.4.sam"); then
      echo "$tool: -cpu 1 and -cpu 4 give the same SAM"
    else
      echo "$tool: -cpu 1 and -cpu 4 differ!"
    fi
    if command -v samtools >/dev/null; then
      echo "$tool: primary records (samtools flagstat) / reads with a line:" \
        "$(samtools flagstat "$work/$tool.4.sam" | awk '$4 == "primary" && NF == 4 { print $1 }') /" \
        "$(grep -v '^@' "$work/$tool.4.sam" | cut -f1 | sort -u | wc -l)"
    fi
  done
  # The same reads with -b: only each read's best-scoring hits.
  /usr/bin/time -f "%e %M" -o "$work/vorn-cs-b.4.time" \
    "$vorn" -d "$work/colour_ref.fa" -csfasta "$work/colour_bis.csfasta" -qual "$work/colour_bis.qual" -sam \
    -bisulfite -S 3 -cpu 4 $colour_options -b -o "$work/vorn-cs-b.4.sam" -log "$work/vorn-cs-b.4.log"
  set -- $(python3 "$root/bench/sam_accuracy.py" "$work/vorn-cs-b.4.sam" "$work/colour_bis.truth.tsv" --bisulfite)
  colour_report vorn-cs-b 4 "$work/vorn-cs-b.4.time" "$3" "$4"
  rm -rf "$work/tulk_colour"
  /usr/bin/time -f "%e %M" -o "$work/tulk.4.time" "$root/build/bin/tulk" -p -r "$work/colour_ref.fa" \
    -c "$work/colour_bis.csfasta" -q "$work/colour_bis.qual" -d "$work/tulk_colour" -T 4 -x 3 -v 2 >/dev/null
  set -- $(python3 "$root/tools/tulk_accuracy.py" "$work/tulk_colour" "$work/colour_bis.truth.tsv" 3)
  colour_report tulk 4 "$work/tulk.4.time" "$(awk -v x="$4" 'BEGIN { printf "%.2f", 100 * x }')" \
    "$(awk -v x="$6" 'BEGIN { printf "%.2f", 100 * x }')"
  echo "colour-space bisulfite targets: at least 95 % true, at most 1 % wrong"
}
if [ "${COLOUR_ONLY:-0}" = 1 ]; then
  colour_bisulfite_workload
  exit 0
fi
if [ ! -s "$work/ref.fa" ]; then
  python3 "$gen" reference --length "$length" --chroms 4 --duplicate 2000 --seed 5 --out "$work/ref.fa"
fi
if [ ! -s "$work/reads.fq" ]; then
  python3 "$gen" reads --reference "$work/ref.fa" --count "$reads" --length 100 --seed 6 --format fastq \
    --both-strands --mismatch-rate 0.01 --indel-rate 0.05 --out "$work/reads.fq" --truth "$work/truth.tsv"
fi

if [ "${NO_INSTALL:-0}" != 1 ]; then
  missing=""
  command -v bowtie2 >/dev/null || missing="$missing bowtie2"
  command -v bwa >/dev/null || missing="$missing bwa"
  if [ -n "$missing" ]; then
    (apt-get update && DEBIAN_FRONTEND=noninteractive apt-get install -y $missing) >/dev/null 2>&1 || true
  fi
fi

echo "vorn options: $options"
printf "%-10s %7s %9s %10s %9s %11s %8s %7s %7s\n" tool threads seconds reads/s peak_MB bytes/base mapped% true% wrong%
report() {  # tool threads timefile sam [truth [--bisulfite]]
  local seconds peak
  read -r seconds peak < "$3"
  local acc
  acc=$(python3 "$root/bench/sam_accuracy.py" "$4" "${5:-$work/truth.tsv}" ${6:-})
  set -- "$1" "$2" "$seconds" "$peak" $acc
  awk -v tool="$1" -v t="$2" -v s="$3" -v kb="$4" -v n="$5" -v m="$6" -v ok="$7" -v bad="$8" -v len="$length" \
    'BEGIN { printf "%-10s %7d %9.1f %10.0f %9.1f %11.1f %8s %7s %7s\n", tool, t, s, (s > 0 ? n / s : 0), kb / 1024, kb * 1024 / len, m, ok, bad }'
}

for threads in 1 4; do
  /usr/bin/time -f "%e %M" -o "$work/vorn.$threads.time" \
    "$vorn" -d "$work/ref.fa" -fastq "$work/reads.fq" -sam -cpu "$threads" $options \
    -o "$work/vorn.$threads.sam" -log "$work/vorn.$threads.log"
  report vorn "$threads" "$work/vorn.$threads.time" "$work/vorn.$threads.sam"
done
if cmp -s <(grep -v '^@PG' "$work/vorn.1.sam") <(grep -v '^@PG' "$work/vorn.4.sam"); then
  echo "vorn: -cpu 1 and -cpu 4 give the same SAM"
else
  echo "vorn: -cpu 1 and -cpu 4 differ!"
fi
/usr/bin/time -f "%e %M" -o "$work/vorn-b.4.time" \
  "$vorn" -d "$work/ref.fa" -fastq "$work/reads.fq" -sam -cpu 4 $options -b \
  -o "$work/vorn-b.4.sam" -log "$work/vorn-b.4.log"
report vorn-b 4 "$work/vorn-b.4.time" "$work/vorn-b.4.sam"

# The peers below map against an index built beforehand; vorn-R does the
# same: a database saved once with -D (untimed, the mapping options given
# too, as the separators depend on them) and loaded with -R by the timed run.
"$vorn" -d "$work/ref.fa" -D "$work/vorn.db" -cpu 4 $options -log "$work/vorn.db.log"
for threads in 1 4; do
  /usr/bin/time -f "%e %M" -o "$work/vorn-R.$threads.time" \
    "$vorn" -R "$work/vorn.db" -fastq "$work/reads.fq" -sam -cpu "$threads" $options \
    -o "$work/vorn-R.$threads.sam" -log "$work/vorn-R.$threads.log"
  report vorn-R "$threads" "$work/vorn-R.$threads.time" "$work/vorn-R.$threads.sam"
done
if cmp -s <(grep -v '^@PG' "$work/vorn.4.sam") <(grep -v '^@PG' "$work/vorn-R.4.sam"); then
  echo "vorn: -d and -R give the same SAM"
else
  echo "vorn: -d and -R differ!"
fi

bisulfite_reads=${BISULFITE_READS:-100000}
# The bisulfite reads carry no indels: ungapped alignment (the gapped options
# of the plain run extend every candidate with gaps, and the converted reads'
# three-letter seeds give about ten times as many candidates).
bisulfite_options=${VORN_BISULFITE_OPTIONS:--pst_word_range 4 4 -trim 2 10 -max_seed_hits 10 -max_best_hits 10}
echo "vorn -bisulfite options: $bisulfite_options"
if [ ! -s "$work/bisulfite.fq" ]; then
  python3 "$gen" reads --reference "$work/ref.fa" --count "$bisulfite_reads" --length 100 --seed 7 --format fastq \
    --both-strands --bisulfite --methylation 0.7 --mismatch-rate 0.005 --out "$work/bisulfite.fq" \
    --truth "$work/bisulfite.truth.tsv"
fi
read -r plain_seconds _ < "$work/vorn.4.time"
for run in "vorn-bsD:-S 3:directional library, -S 3" "vorn-bs::all four conversions, -S 2" \
  "vorn-bsD-b:-S 3 -b:directional library, -S 3 -b"; do
  IFS=: read -r tool strands label <<< "$run"
  /usr/bin/time -f "%e %M" -o "$work/$tool.4.time" \
    "$vorn" -d "$work/ref.fa" -fastq "$work/bisulfite.fq" -sam -bisulfite $strands -cpu 4 $bisulfite_options \
    -o "$work/$tool.4.sam" -log "$work/$tool.4.log"
  report "$tool" 4 "$work/$tool.4.time" "$work/$tool.4.sam" "$work/bisulfite.truth.tsv" --bisulfite
  read -r bs_seconds _ < "$work/$tool.4.time"
  awk -v p="$plain_seconds" -v b="$bs_seconds" -v np="$reads" -v nb="$bisulfite_reads" -v label="$label" \
    'BEGIN { if (p > 0 && b > 0) printf "vorn -bisulfite speed at 4 threads (%s): %.2f of the plain mapping speed (target: at least 0.33)\n", label, (nb / b) / (np / p) }'
done

colour_bisulfite_workload

if command -v bowtie2 >/dev/null; then
  [ -s "$work/bt2.1.bt2" ] || bowtie2-build -q "$work/ref.fa" "$work/bt2" >/dev/null
  for threads in 1 4; do
    /usr/bin/time -f "%e %M" -o "$work/bowtie2.$threads.time" \
      bowtie2 -p "$threads" -x "$work/bt2" -U "$work/reads.fq" -S "$work/bowtie2.$threads.sam" 2>/dev/null
    report bowtie2 "$threads" "$work/bowtie2.$threads.time" "$work/bowtie2.$threads.sam"
  done
  read -r bt2_seconds _ < "$work/bowtie2.4.time"
  for run in vorn vorn-R; do
    read -r run_seconds _ < "$work/$run.4.time"
    awk -v run="$run" -v v="$run_seconds" -v b="$bt2_seconds" \
      'BEGIN { if (v > 0 && b > 0) printf "%s reads/s at 4 threads: %.2f of bowtie2 (target: at least 1.00)\n", run, b / v }'
  done
fi
if command -v bwa >/dev/null; then
  [ -s "$work/ref.fa.bwt" ] || bwa index "$work/ref.fa" >/dev/null 2>&1
  for threads in 1 4; do
    /usr/bin/time -f "%e %M" -o "$work/bwa.$threads.time" \
      bwa mem -t "$threads" "$work/ref.fa" "$work/reads.fq" > "$work/bwa.$threads.sam" 2>/dev/null
    report bwa "$threads" "$work/bwa.$threads.time" "$work/bwa.$threads.sam"
  done
fi
if command -v samtools >/dev/null; then
  echo "primary records (samtools flagstat) / reads with a line:"
  for sam in "$work"/vorn*.sam; do
    primary=$(samtools flagstat "$sam" | awk '$4 == "primary" && NF == 4 { print $1 }')
    reads_with_line=$(grep -v '^@' "$sam" | cut -f1 | sort -u | wc -l)
    echo "  $(basename "$sam"): $primary / $reads_with_line"
  done
fi
echo "work files: $work"
