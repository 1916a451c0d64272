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
