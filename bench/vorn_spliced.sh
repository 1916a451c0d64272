#!/usr/bin/env bash
# Spliced mapping benchmark of vorn: a generated reference of 200 exons and
# GT..AG introns (80 to 2000 bases) and reads of 75 bases that cross one
# intron each, with their true junctions (tools/gen_data.py spliced). vorn
# maps them with -spliced default at 1 and 4 threads. Prints per run:
# seconds, reads per second, the share of reads with a spliced SAM line and
# the share whose first spliced line has the true junction exactly (POS and
# the intron's N both right).
#
#   bench/vorn_spliced.sh [reads] [work directory]
#   VORN_OPTIONS="..." overrides vorn's mapping options.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
reads=${1:-100000}
work=${2:-$(mktemp -d /tmp/vorn_spliced.XXXXXX)}
mkdir -p "$work"
options=${VORN_OPTIONS:--trim 2 10 -max_seed_hits 10 -max_best_hits 10}

cmake --build "$root/build" --target vorn -j4 >/dev/null
vorn="$root/build/bin/vorn"
if [ ! -s "$work/reads.fq" ]; then
  python3 "$root/tools/gen_data.py" spliced --introns 200 --count "$reads" --length 75 --seed 4 \
    --reference-out "$work/ref.fa" --out "$work/reads.fq" --truth "$work/truth.tsv"
fi

# vorn writes its splice-site report into the current directory.
cd "$work"
echo "vorn options: -spliced default $options"
printf "%-8s %7s %9s %10s %9s %9s\n" tool threads seconds reads/s spliced% exact%
for threads in 1 4; do
  /usr/bin/time -f "%e" -o "$work/vorn.$threads.time" \
    "$vorn" -d "$work/ref.fa" -fastq "$work/reads.fq" -sam -spliced default -cpu "$threads" $options \
    -o "$work/vorn.$threads.sam" -log "$work/vorn.$threads.log" 2>"$work/vorn.$threads.err"
  seconds=$(tail -n 1 "$work/vorn.$threads.time")
  python3 - "$work/vorn.$threads.sam" "$work/truth.tsv" "$threads" "$seconds" <<'PY'
import re, sys
sam, truth, threads, seconds = sys.argv[1], sys.argv[2], int(sys.argv[3]), float(sys.argv[4])
junction = {}
for line in open(truth):
    name, ref, donor, acceptor = line.split("\t")
    junction[name] = (int(donor), int(acceptor))
first = {}
for line in open(sam):
    if line.startswith("@"):
        continue
    f = line.split("\t")
    if f[0] in first:
        continue
    m = re.match(r"^(\d+)M(\d+)N", f[5])
    if m:
        first[f[0]] = (int(f[3]) + int(m.group(1)) - 1, int(f[3]) + int(m.group(1)) + int(m.group(2)))
n = len(junction)
exact = sum(1 for k, v in first.items() if junction.get(k) == v)
print("%-8s %7d %9.1f %10.0f %9.1f %9.1f" % ("vorn", threads, seconds, n / seconds if seconds else 0,
      100.0 * len(first) / n, 100.0 * exact / n))
PY
done
if cmp -s <(grep -v '^@PG' "$work/vorn.1.sam") <(grep -v '^@PG' "$work/vorn.4.sam"); then
  echo "vorn: -cpu 1 and -cpu 4 give the same SAM"
else
  echo "vorn: -cpu 1 and -cpu 4 differ!"
fi
