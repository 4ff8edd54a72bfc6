#!/usr/bin/env bash
# Installs the Debian packages that building, testing and playing need; does nothing when all
# are present. Run by ./test, ./play, ./benchmark, ./package and scripts/screenshot.sh.
# dpkg-dev and file work out the package's Depends from its binaries, lintian checks the
# package, man-db reads the manual pages.
#   scripts/deps.sh [package ...]   the same, with these packages as well
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev pkg-config
  libboost1.81-dev libboost-json1.81-dev
  libncurses-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  tmux procps iproute2 tinyproxy microsocks jq
  dpkg-dev file lintian man-db
)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  # Read whole, not piped into grep -q: its early exit could fail the pipe and count a present
  # package as missing.
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}" >&2
sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
