#!/usr/bin/env bash
# Benchmark of vorn's FASTQ read loader: generates reads with the project's
# generator, loads them block by block as the mapping driver does (filters
# and trimming on) and prints the reads per second and the peak memory.
# Never run as a test.
#
#   bench/vorn_read_loading.sh [READS] [LENGTH] [BLOCK_SIZE]
# Defaults: one million reads of 50 bases, blocks of 100000 reads.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
count=${1:-1000000}
length=${2:-50}
block=${3:-100000}

"$root/scripts/build.sh" release >/dev/null
work=$(mktemp -d /tmp/vorn_read_bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

python3 "$root/tools/gen_data.py" reference --length 200000 --seed 23 --out "$work/ref.fa"
python3 "$root/tools/gen_data.py" reads --reference "$work/ref.fa" --count "$count" \
  --length "$length" --seed 29 --format fastq --out "$work/reads.fq"

echo "vorn FASTQ loading, $count reads of $length bases (generated, seed 29), blocks of $block"
"$root/build/bench/vorn_read_loading" "$work/reads.fq" "$block" 1
