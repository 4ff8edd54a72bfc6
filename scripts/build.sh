#!/usr/bin/env bash
# Configures and builds the release build in build/. Extra arguments go to cmake's configure.
# TARGETS="a b" builds only those targets; JOBS sets the compile jobs (default: every processor).
# The tests and the benchmarks are configured when their libraries are installed (scripts/deps.sh
# test or bench), so that ./play builds with no more than it installs; ./test's ctest refuses
# a build without tests, so they cannot drop out of it unseen.
set -euo pipefail
cd "$(dirname "$0")/.."
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON
installed() {  # package...
  local p status
  for p; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    [ "$status" = "install ok installed" ] || return 1
  done
}
tests=OFF bench=OFF
installed libgtest-dev libgmock-dev && tests=ON
installed libgtest-dev libgmock-dev libbenchmark-dev && bench=ON
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DVESK_WERROR=$werror \
  -DVESK_TESTS=$tests -DVESK_BENCH=$bench "$@" >/dev/null
targets=()
for t in ${TARGETS:-}; do targets+=(--target "$t"); done
cmake --build build --parallel "${JOBS:-$(nproc)}" "${targets[@]}"
