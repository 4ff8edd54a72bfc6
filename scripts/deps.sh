#!/usr/bin/env bash
# Installs the Debian packages a task needs; does nothing when all are present.
#   scripts/deps.sh TASK|PACKAGE ...
# Tasks, each with what it adds to building the three programs (play):
#   play      a compiler, CMake, Ninja, Boost and ncurses: ./play
#   test      GoogleTest, Google Benchmark (its smoke tests), tmux, the proxies, jq, clang,
#             and what package and fuzz need: ./test
#   bench     Google Benchmark, GoogleTest (the harnesses share the tests' support code),
#             tmux, jq, and valgrind and strace (the counted rows): ./benchmark
#   package   what debian/control's Build-Depends names (debhelper, and, unless
#             DEB_BUILD_OPTIONS holds nocheck, what the tests run at build time need), lintian
#             and man-db: ./package
#   fuzz      clang and its runtime, which holds libFuzzer: scripts/fuzz.sh
# Any other word is a package name, installed as well (scripts/screenshot.sh).
# Versioned names are chosen by asking apt what this release has, never by its name: the
# release's own Boost when it is 1.81 or later, else the newest (one already installed is
# kept); the clang runtime of the clang that the release's "clang" stands for. No package
# here starts a system service: the HTTP proxy comes as tinyproxy-bin, without the daemon.
set -euo pipefail

[ $# -gt 0 ] || { echo "usage: $0 play|test|bench|package|fuzz|PACKAGE ..." >&2; exit 2; }

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
# sudo drops the caller's environment, so the front end is set on the far side of it.
apt=("${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -qq -o Dpkg::Use-Pty=0)
updated=no
update() {
  [ "$updated" = yes ] && return
  "${apt[@]}" update
  updated=yes
}

installed() {  # package
  # Read whole, not piped into grep -q: its early exit could fail the pipe and count a present
  # package as missing.
  local status
  status=$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null || true)
  [ "$status" = "install ok installed" ]
}
has_candidate() {  # package
  local policy
  policy=$(apt-cache policy "$1" 2>/dev/null)
  [[ "$policy" == *"Candidate: "* && "$policy" != *"Candidate: (none)"* ]]
}

# The minor versions N of libboost-json1.N-dev, 81 or later, among the names given, newest first.
boost_minors() {
  sed -n 's/^libboost-json1\.\([0-9][0-9]*\)-dev$/\1/p' | awk '$1 >= 81' | sort -rn
}
# Sets boost to the N of the Boost to build with: the newest one installed; else the release's
# own (the one its libboost-dev stands for, which its other packages are built with) when that
# is 1.81 or later; else the newest the release offers.
boost=
resolve_boost() {
  [ -n "$boost" ] && return
  # (No match is an exit status of 1; sed, unlike head, reads to the end, so no pipe breaks.)
  boost=$({ dpkg-query -W -f='${Package} ${Status}\n' 'libboost-json1.*-dev' 2>/dev/null || true; } |
    awk '$NF == "installed" {print $1}' | boost_minors | sed -n 1p)
  [ -n "$boost" ] && return
  update
  local own n
  own=$(apt-cache depends libboost-dev 2>/dev/null | sed -n 's/^ *Depends: libboost1\.\([0-9]*\)-dev$/\1/p')
  for n in $(echo "libboost-json1.$own-dev" | boost_minors) $(apt-cache pkgnames libboost-json1. | boost_minors); do
    has_candidate "libboost-json1.$n-dev" && { boost=$n; return; }
  done
  echo "deps: this release offers no libboost-json1.N-dev of 1.81 or later" >&2
  exit 1
}

# Sets clang to the major version N of the clang-N that the package "clang" depends on.
clang=
resolve_clang() {
  [ -n "$clang" ] && return
  local depends
  if installed clang; then
    depends=$(dpkg-query -W -f='${Depends}' clang)
  else
    update
    depends=$(apt-cache depends clang 2>/dev/null)
  fi
  clang=$(grep -o 'clang-[0-9][0-9]*' <<<"$depends" | sed -n 1p || true)
  clang=${clang#clang-}
  [ -n "$clang" ] || { echo "deps: cannot tell which clang this release has" >&2; exit 1; }
}

packages=()
add_play() {
  resolve_boost
  packages+=(cmake ninja-build g++ "libboost1.$boost-dev" "libboost-json1.$boost-dev" libncurses-dev)
}
add_fuzz() {
  resolve_clang
  packages+=(clang "libclang-rt-$clang-dev")
}
add_package() {
  packages+=(build-essential dpkg-dev debhelper lintian man-db)
  # debian/control asks for the release's libboost-json-dev where it has one of 1.81 or later:
  # where that is the Boost chosen above, the package that stands for it as well.
  local own
  own=$({ apt-cache depends libboost-json-dev 2>/dev/null || true; } | sed -n 's/^ *Depends: libboost-json1\.\([0-9]*\)-dev$/\1/p')
  if [ "$own" = "$boost" ]; then packages+=(libboost-json-dev); fi
  if [[ " ${DEB_BUILD_OPTIONS:-} " != *" nocheck "* ]]; then
    packages+=(libgtest-dev libgmock-dev tmux iproute2 procps tinyproxy-bin microsocks)
  fi
}
add_bench() { packages+=(libgtest-dev libgmock-dev libbenchmark-dev tmux procps jq valgrind strace); }
add_test() {
  add_bench
  add_package
  add_fuzz
  packages+=(iproute2 tinyproxy-bin microsocks)
}

for word in "$@"; do
  case "$word" in
    play) add_play ;;
    test | bench | package | fuzz) add_play; "add_$word" ;;
    *) packages+=("$word") ;;
  esac
done

missing=()
for p in $(printf '%s\n' "${packages[@]}" | sort -u); do
  installed "$p" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing packages: ${missing[*]}" >&2
update
"${apt[@]}" install -y --no-install-recommends "${missing[@]}"
