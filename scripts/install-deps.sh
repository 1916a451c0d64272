#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Does nothing
# when they are all present; otherwise refreshes the package lists once and
# installs what is missing.
set -euo pipefail

packages=(
  cmake
  ninja-build
  g++
  gcc
  clang
  libclang-rt-14-dev
  libgtest-dev
  zlib1g-dev
  python3
  pkg-config
  libgtk2.0-dev
  xvfb
  libbam-dev
  samtools
  clang-format
  strace
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update
"${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y --no-install-recommends "${missing[@]}"
