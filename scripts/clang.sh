#!/usr/bin/env bash
# Builds the programs and their tests with clang++ in build-clang/ and runs the tests but the
# tmux ones (those drive the real binary, which the release build already covers), so that
# the tree keeps building without warnings under a second compiler.
# JOBS sets the compile jobs (default: every processor).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test

jobs="${JOBS:-$(nproc)}"
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

CXX=clang++ cmake -S . -B build-clang -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVESK_BENCH=OFF -DVESK_WERROR=$werror >/dev/null
cmake --build build-clang --parallel "$jobs"
ctest --test-dir build-clang --output-on-failure --parallel "$jobs" --timeout 600 --label-exclude e2e
