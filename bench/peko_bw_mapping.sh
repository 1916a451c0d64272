#!/usr/bin/env bash
# Benchmark of peko_bw: generates a reference of several megabases, builds
# its BWT index with pekodex, and maps generated bisulfite reads (single and
# paired, both original strands) with peko_bw. Prints reads per second,
# peak memory and the shares of reads at their true position and placed
# wrongly; beside it vorn's bisulfite mode at one thread on the same reads
# when vorn maps. Never run as a test.
#
#   bench/peko_bw_mapping.sh [GENOME_LENGTH] [READS] [READ_LENGTH]
# Defaults: a 4 Mb reference, 100,000 reads and 100,000 pairs of 100 bases.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
length=${1:-4000000}
reads=${2:-100000}
read_length=${3:-100}
bin="$root/build/bin"
gen="$root/tools/gen_data.py"

"$root/scripts/build.sh" release >/dev/null
work=$(mktemp -d /tmp/peko_bw_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

# Runs a command, leaving its wall time and peak memory (KB) in $seconds
# and $peak_kb.
timed() {
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f "%e %M" -o "$work/time" "$@"
    read -r seconds peak_kb < "$work/time"
  else
    local start
    start=$(date +%s.%N)
    "$@"
    seconds=$(echo "$(date +%s.%N) - $start" | bc)
    peak_kb="?"
  fi
}

python3 "$gen" reference --length "$length" --chroms 4 --n-runs 8 --a-runs 8 --duplicate 2000 \
  --seed 31 --out "$work/ref.fa"
mkdir "$work/index"
awk -v dir="$work/index" '/^>/ { f = dir "/" substr($1, 2) ".fa"; print f > (dir "/list") } { print > f }' \
  "$work/ref.fa"
for conversion in 1 2; do
  timed "$bin/pekodex" -r "$work/index/list" -P "$work/index" -G "$conversion" > "$work/pekodex.log"
  echo "pekodex -G $conversion: ${seconds} s, peak memory ${peak_kb} KB"
done

python3 "$gen" reads --reference "$work/ref.fa" --count "$reads" --length "$read_length" \
  --seed 32 --bisulfite --both-strands --format peko --out "$work/reads.txt" --truth "$work/truth"
python3 "$gen" reads --reference "$work/ref.fa" --count "$reads" --length "$read_length" \
  --seed 32 --bisulfite --both-strands --format fasta --out "$work/reads.fa"
python3 "$gen" reads --reference "$work/ref.fa" --count "$reads" --length "$read_length" \
  --seed 33 --bisulfite --both-strands --mismatch-rate 0.005 --format peko \
  --out "$work/reads-err.txt" --truth "$work/truth-err"
python3 "$gen" pairs --reference "$work/ref.fa" --count "$reads" --length "$read_length" \
  --seed 34 --out1 "$work/mates1.txt" --out2 "$work/mates2.txt" --truth "$work/truth-pairs"

# Shares of reads (pairs) at their true place and placed elsewhere, from
# the truth file and peko_bw's result lines (ids count from 0).
accuracy() {
  python3 - "$@" <<'EOF'
import sys
kind, truth_path, result_path = sys.argv[1:4]
truth = [line.split("\t") for line in open(truth_path)]
right = wrong = 0
for line in open(result_path):
    f = line.split()
    t = truth[int(f[0])]
    if kind == "single":
        ok = f[2] == t[1] and int(f[4]) == int(t[2]) - 1 and f[3] == t[3].strip()
    else:
        ok = (f[3] == t[1] and int(f[5]) == int(t[2]) - 1 and int(f[6]) == int(t[3]) - 1
              and f[4] == t[4].strip())
    right += ok
    wrong += not ok
n = len(truth)
print(f"{100.0 * right / n:.2f} % at the true position, {100.0 * wrong / n:.3f} % placed wrongly")
EOF
}

report() {
  local label=$1 count=$2
  local rate
  rate=$(python3 -c "print(f'{$count / max($seconds, 0.001):,.0f}')")
  echo "$label: ${seconds} s, $rate reads per second, peak memory ${peak_kb} KB"
}

echo "peko_bw, $reads reads of $read_length bases, reference of $length bases (generated, seed 31)"
timed "$bin/peko_bw" -P "$work/index" -s "$work/reads.txt" -o "$work/single.txt" > "$work/single.log"
report "single, exact bisulfite reads (defaults)" "$reads"
echo "  $(accuracy single "$work/truth" "$work/single.txt")"
timed "$bin/peko_bw" -P "$work/index" -s "$work/reads-err.txt" -o "$work/single-err.txt" \
  -m 3 -K 10 -F 1 > "$work/single-err.log"
report "single, 0.5 % sequencing errors (-m 3 -K 10 -F 1)" "$reads"
echo "  $(accuracy single "$work/truth-err" "$work/single-err.txt")"
timed "$bin/peko_bw" -P "$work/index" -p -1 "$work/mates1.txt" -2 "$work/mates2.txt" \
  -o "$work/pairs.txt" > "$work/pairs.log"
report "paired (defaults, pairs counted as two reads)" "$((2 * reads))"
echo "  pairs: $(accuracy pair "$work/truth-pairs" "$work/pairs.txt")"

# vorn's bisulfite mode at one thread, when this tree's vorn maps.
vorn_ok=0
if [ -x "$bin/vorn" ]; then
  if timed "$bin/vorn" -d "$work/ref.fa" -fasta "$work/reads.fa" -bisulfite -cpu 1 -sam \
       -o "$work/vorn.sam" > "$work/vorn.log" 2>&1 \
     && [ -s "$work/vorn.sam" ] && grep -qv '^@' "$work/vorn.sam"; then
    vorn_ok=1
  fi
fi
if [ "$vorn_ok" = 1 ]; then
  report "vorn -bisulfite -cpu 1, the same exact reads" "$reads"
  python3 - "$work/truth" "$work/vorn.sam" <<'EOF'
import sys
truth = {l.split("\t")[0]: l.split("\t") for l in open(sys.argv[1])}
seen = {}
for line in open(sys.argv[2]):
    if line.startswith("@"):
        continue
    f = line.split("\t")
    if len(f) < 11 or int(f[1]) & 4:
        continue
    seen.setdefault(f[0], []).append((f[2], int(f[3])))
right = sum(1 for q, hits in seen.items() if len(hits) == 1 and q in truth
            and hits[0] == (truth[q][1], int(truth[q][2])))
wrong = sum(1 for q, hits in seen.items() if len(hits) == 1) - right
n = len(truth)
print(f"  {100.0 * right / n:.2f} % at the true position, {100.0 * wrong / n:.3f} % placed wrongly")
EOF
else
  echo "vorn: not available"
fi
