# Sourced by check-format.sh and format.sh: finds clang-format and lists the
# project's own C and C++ sources and headers.
#
# The .clang-format files are written for clang-format 14 (Debian's
# clang-format package); other versions lay out some constructs differently,
# so any other version is refused rather than reporting false differences.

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

find_clang_format() {
  local candidate
  for candidate in "${CLANG_FORMAT:-}" clang-format-14 clang-format; do
    [ -n "$candidate" ] || continue
    command -v "$candidate" >/dev/null 2>&1 || continue
    if "$candidate" --version | grep -q 'version 14\.'; then
      clang_format=$(command -v "$candidate")
      return 0
    fi
  done
  echo "error: clang-format 14 not found (install Debian's clang-format package," \
    "or set CLANG_FORMAT)" >&2
  return 1
}

# The C and C++ files tracked by git, NUL-separated, relative to $root.
# Third-party code is left out should any ever be added under a folder named
# third_party/ or vendor/.
list_sources() {
  git -C "$root" ls-files -z -- \
    '*.c' '*.h' '*.cc' '*.cpp' '*.cxx' '*.hh' '*.hpp' '*.hxx' \
    ':(exclude)**/third_party/**' ':(exclude)third_party/**' \
    ':(exclude)**/vendor/**' ':(exclude)vendor/**'
}

jobs=$(nproc 2>/dev/null || echo 2)
