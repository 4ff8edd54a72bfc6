#!/usr/bin/env bash
# Builds and runs the tests under a sanitizer, each in a build folder of its own:
#   scripts/sanitize.sh asan   AddressSanitizer + UndefinedBehaviorSanitizer, every unit and
#                              integration test (build-asan/)
#   scripts/sanitize.sh tsan   ThreadSanitizer, the tests of code that runs on several threads
#                              (build-tsan/)
# With no argument both run. The tmux tests (label e2e) run only in the release build: they
# drive the real binary, so a sanitizer adds time there and finds nothing the others miss.
# JOBS sets the compile jobs (default: every processor).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test

jobs="${JOBS:-$(nproc)}"
werror=OFF
[ "${CI:-}" = "true" ] && werror=ON

# Binaries where more than one thread runs: the client's loop beside the tests' scripted
# servers, the name lookup's thread, the toolkit's pty children, the server.
tsan_targets=(
  rendezvous_test client2_command_reader_test client2_response_interpreter_test
  client2_session_test client2_driver_test client2_stalled_write_test
  client2_silence_watch_test client2_flood_test client2_screen_test client2_faults_test
  tui_core_test net_tests server_core_test server_socket_test server_faults_test
)

# GCC's flow analysis misfires on instrumented code ("may be used uninitialized" where the
# release build sees that nothing is, and a coroutine frame's own operator delete taken for a
# mismatched one); the release build keeps those warnings.
# Under TSan GCC warns about every file that includes Asio, whose fences the sanitizer cannot
# see: a note on the tool, not on our code (the net library quiets it the same way).
configure() {  # folder, sanitizers, extra flags
  cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
    -DCMAKE_CXX_FLAGS="-fno-sanitize-recover=all -Wno-maybe-uninitialized -Wno-mismatched-new-delete ${3:-}" \
    -DVESK_SANITIZE="$2" -DVESK_BENCH=OFF -DVESK_WERROR=$werror >/dev/null
}

# Runs the tests of a build, but those of test binaries that were not built: the TSan build
# builds only some, and the checks of vesk-wire and of the manual pages need the programs.
run_tests() {  # folder, extra exclusion
  ctest --test-dir "$1" --output-on-failure --parallel "$jobs" --timeout 600 \
    --label-exclude e2e --exclude-regex "_NOT_BUILT\$${2:+|$2}"
}

asan() {
  configure build-asan address,undefined
  cmake --build build-asan --parallel "$jobs"
  # Leaks count: a wait still pending when its loop goes is destroyed with it, and every test
  # frees its loops, so anything left is a fault.
  ASAN_OPTIONS="detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
    run_tests build-asan
}

tsan() {
  configure build-tsan thread -Wno-tsan
  # Every name listed must exist: a renamed binary fails here instead of silently leaving its
  # tests out (a probe through `ninja -t targets | grep -q` did that now and then, grep's early
  # exit failing the pipe).
  cmake --build build-tsan --parallel "$jobs" --target "${tsan_targets[@]}"
  # The toolkit's own handlers for the crash signals are under test (they hand the terminal
  # back, then end the process by the signal); newer ThreadSanitizer runtimes take those
  # signals for themselves unless told not to.
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_sigtrap=0" \
    run_tests build-tsan '^vesk_wire\.|^man\.'
}

what=("$@")
[ ${#what[@]} -eq 0 ] && what=(asan tsan)
for w in "${what[@]}"; do
  case "$w" in
    asan) asan ;;
    tsan) tsan ;;
    *) echo "usage: $0 [asan] [tsan]" >&2; exit 2 ;;
  esac
done
