#!/usr/bin/env bash
# Configures and builds the release build in build/. Extra arguments go to cmake's configure.
# TARGETS="a b" builds only those targets; JOBS sets the compile jobs (default: every processor).
set -euo pipefail
cd "$(dirname "$0")/.."
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_WERROR=$werror "$@" >/dev/null
targets=()
for t in ${TARGETS:-}; do targets+=(--target "$t"); done
cmake --build build --parallel "${JOBS:-$(nproc)}" "${targets[@]}"
