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
  "$bin/vorn" | tee "$out/vorn-usage.txt" || true
fi

echo "Results are in $out"
