#!/usr/bin/env bash
# Installs the dependencies, checks the formatting of the C and C++ files,
# builds both builds and runs every test in each. Exits non-zero on any
# failure; a formatting failure does not stop the builds and tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"

echo "== Format check"
format_status=0
"$root/scripts/check-format.sh" || format_status=1

"$root/scripts/build.sh" both

jobs=$(nproc 2>/dev/null || echo 2)
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

status=$format_status
for dir in build build-asan; do
  echo "== Tests in $dir"
  if ! ctest --test-dir "$root/$dir" --output-on-failure -j "$jobs" --timeout 600; then
    status=1
  fi
done
exit $status
