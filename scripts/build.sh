#!/usr/bin/env bash
# Configures and builds the release build in build/. Extra arguments go to cmake's configure.
set -euo pipefail
cd "$(dirname "$0")/.."
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_WERROR=$werror "$@" >/dev/null
cmake --build build --parallel "$(nproc)"
