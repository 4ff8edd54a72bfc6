#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in build-fuzz/ and runs each for a while, starting
# from its seed corpus in fuzz/corpus/<name>/ (which the runs only read).
#   scripts/fuzz.sh [target-name ...]    e.g. scripts/fuzz.sh uuid options
# FUZZ_SECONDS sets the time per target (default 30); CI=true makes warnings errors. An input
# that crashes a target is kept in build-fuzz/artifacts/ and fails the run; add it to the
# target's regression test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh fuzz

seconds="${FUZZ_SECONDS:-30}"
jobs="${JOBS:-$(nproc)}"

werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DVESK_FUZZ=ON -DVESK_TESTS=OFF -DVESK_BENCH=OFF \
  -DVESK_WERROR=$werror >/dev/null

names=("$@")
if [ ${#names[@]} -eq 0 ]; then
  mapfile -t names < <(ninja -C build-fuzz -t targets all | sed -n 's/^fuzz_\([a-z0-9_]*\): phony$/\1/p' | sort)
fi
targets=()
for n in "${names[@]}"; do targets+=("fuzz_$n"); done
cmake --build build-fuzz --parallel "$jobs" --target "${targets[@]}"

mkdir -p build-fuzz/artifacts
status=0
for n in "${names[@]}"; do
  work="build-fuzz/corpus/$n"
  mkdir -p "$work"
  seeds=()
  [ -d "fuzz/corpus/$n" ] && seeds=("fuzz/corpus/$n")
  log="build-fuzz/$n.log"
  if build-fuzz/bin/"fuzz_$n" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
      -artifact_prefix="build-fuzz/artifacts/$n-" "$work" "${seeds[@]}" >"$log" 2>&1; then
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz $n: ${execs:-?} executions in ${seconds} s, no crash"
  else
    echo "fuzz $n: FAILED, see $log and build-fuzz/artifacts/" >&2
    tail -n 40 "$log" >&2
    status=1
  fi
done
exit $status
