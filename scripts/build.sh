#!/usr/bin/env bash
# Configures and builds the project: build/ (GCC, the Release configuration
# that packagers build, so that the warnings of its optimisation level are
# seen here too) and build-asan/ (AddressSanitizer + UndefinedBehaviorSanitizer,
# Clang, whose sanitizers are the reference ones). Both treat every warning as
# an error, so that CI keeps the code free of warnings with both compilers. Pass "release" or "asan" to
# build only one of them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
which=${1:-both}

# build_one <dir> <C compiler> <C++ compiler> <cmake options...>
build_one() {
  local dir=$root/$1 cc=$2 cxx=$3; shift 3
  local cache=$dir/CMakeCache.txt
  # A build folder configured with another compiler is configured anew:
  # CMake cannot switch the compiler of an existing build.
  if [ -f "$cache" ] && ! grep -qx "CMAKE_CXX_COMPILER:[A-Z]*=$(command -v "$cxx")" "$cache"; then
    rm -rf "$cache" "$dir/CMakeFiles"
  fi
  CC=$cc CXX=$cxx cmake -S "$root" -B "$dir" -G Ninja -DTOOLKIT_WARNINGS_AS_ERRORS=ON "$@" >/dev/null
  cmake --build "$dir"
}

case "$which" in
  release|both) build_one build gcc g++ -DCMAKE_BUILD_TYPE=Release ;;
esac
case "$which" in
  asan|both) build_one build-asan clang clang++ -DCMAKE_BUILD_TYPE=Debug -DTOOLKIT_SANITIZE=ON ;;
esac
