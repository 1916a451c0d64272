#!/usr/bin/env bash
# Configures and builds the project: build/ (optimised) and build-asan/
# (AddressSanitizer + UndefinedBehaviorSanitizer). Pass "release" or "asan"
# to build only one of them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
which=${1:-both}

build_one() {
  local dir=$1; shift
  cmake -S "$root" -B "$root/$dir" -G Ninja "$@" >/dev/null
  cmake --build "$root/$dir"
}

case "$which" in
  release|both) build_one build -DCMAKE_BUILD_TYPE=RelWithDebInfo ;;
esac
case "$which" in
  asan|both) build_one build-asan -DCMAKE_BUILD_TYPE=Debug -DTOOLKIT_SANITIZE=ON ;;
esac
