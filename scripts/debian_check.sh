#!/usr/bin/env bash
# What a Debian maintainer checks before an upload, as root on a machine of the release (made for
# a fresh root: ../shared/fresh/run --release trixie scripts/debian_check.sh):
#   - the build dependencies install from debian/control (apt-get build-dep);
#   - ./package --source twice from the same commit: the same tarball, byte for byte;
#   - dpkg-buildpackage -us -uc from that tarball makes the source and binary packages, the
#     tests running at build time;
#   - lintian --pedantic on the .changes: no error and no warning;
#   - the package installs, and each of its autopkgtests (debian/tests) passes against it;
#   - hardening-check passes on every program;
#   - a second build of the same sources in another, longer folder gives the same .deb files.
#   scripts/debian_check.sh --boost 1.88   one build, with its tests, against that Boost instead
set -euo pipefail
cd "$(dirname "$0")/.."
boost=
if [ "${1:-}" = --boost ]; then boost=${2:?--boost needs a version, e.g. 1.88}; fi
export DEBIAN_FRONTEND=noninteractive
apt=(apt-get -qq -o Dpkg::Use-Pty=0)
step() { echo "== $*" >&2; }
fail() { echo "debian_check: $*" >&2; exit 1; }

step "build dependencies from debian/control"
"${apt[@]}" update
"${apt[@]}" install -y --no-install-recommends git ca-certificates >/dev/null
"${apt[@]}" build-dep -y ./ >/dev/null
"${apt[@]}" install -y --no-install-recommends lintian devscripts >/dev/null
if [ -n "$boost" ]; then
  # The release's own Boost gives way to this one (their headers are the same files).
  "${apt[@]}" install -y --no-install-recommends "libboost-json$boost-dev" >/dev/null
  "${apt[@]}" autoremove -y >/dev/null
  dpkg-query -W 'libboost-json*-dev' 'libboost1.*-dev' 2>/dev/null | grep -v "^\S*\s*$" >&2 || true
fi

version=$(dpkg-parsechangelog -S Version)
upstream=${version%-*}
arch=$(dpkg-architecture -qDEB_HOST_ARCH)

step "the source tarball, twice"
first=$(./package --source)
cp "$first" /tmp/first.tar.gz
second=$(./package --source)
cmp /tmp/first.tar.gz "$second" || fail "two tarballs of one commit differ"
sha256sum "$second" >&2

build() {  # folder, DEB_BUILD_OPTIONS
  local dir=$1
  rm -rf "$dir"
  mkdir -p "$dir"
  cp "$second" "$dir/vesk_$upstream.orig.tar.gz"
  tar -xzf "$dir/vesk_$upstream.orig.tar.gz" -C "$dir"
  git archive --format=tar --prefix="vesk-$upstream/" HEAD debian | tar -x -C "$dir"
  (cd "$dir/vesk-$upstream" && DEB_BUILD_OPTIONS=$2 dpkg-buildpackage -us -uc -j"${JOBS:-4}") \
    >"$dir/build.log" 2>&1 || { tail -n 80 "$dir/build.log" >&2; fail "dpkg-buildpackage failed in $dir"; }
}

step "dpkg-buildpackage -us -uc, with the tests"
first_dir=/var/tmp/vesk-a
build "$first_dir" ""
grep -E "tests passed|tests failed|Total Test time" "$first_dir/build.log" >&2 || true
ls "$first_dir" >&2
deb=$first_dir/vesk_${version}_$arch.deb
if [ -n "$boost" ]; then
  readelf -d "$first_dir/vesk-$upstream/obj-"*/bin/client2 | grep NEEDED >&2
  echo "debian_check: built and tested against Boost $boost" >&2
  exit 0
fi

step "lintian --pedantic"
report=$(lintian --pedantic --display-info "$first_dir/vesk_${version}_$arch.changes" 2>&1 |
  grep -v '^running with root privileges' || true)
echo "${report:-(nothing)}" >&2
! grep -q '^[EW]:' <<<"$report" || fail "lintian reports errors or warnings"

step "installed, and the autopkgtests"
"${apt[@]}" install -y "$deb" >/dev/null
for t in $(sed -n 's/^Tests: *//p' debian/tests/control); do
  tmp=$(mktemp -d)
  AUTOPKGTEST_TMP=$tmp sh "debian/tests/$t" >&2 || fail "autopkgtest $t failed"
  rm -rf "$tmp"
done

step "hardening-check"
# Its control-flow check wants the linker's IBT and SHSTK marks, which no program of Debian 12 or
# 13 can have: the C library's start files (crti.o's _init, called indirectly) carry neither the
# mark nor the endbr64 it stands for, and the linker marks a program only when every object is.
# Our own code is compiled with -fcf-protection (every function starts with endbr64, and
# scripts/package_check.sh reads the option from each compilation unit); so that check is left
# out, as is its branch-protection check where it is not arm64's (it looks for arm64's marks).
skip=(--nocfprotection)
usage=$(hardening-check --help 2>&1 || true)
if [ "$arch" != arm64 ] && [[ "$usage" == *--nobranchprotection* ]]; then
  skip+=(--nobranchprotection)
fi
for program in /usr/games/vesk /usr/games/vesk-server /usr/games/vesk-bot /usr/bin/vesk-wire; do
  hardening-check "${skip[@]}" "$program" >&2 || fail "hardening-check $program"
  if [ "$arch" = amd64 ]; then
    echo " endbr64 instructions: $(objdump -d "$program" | grep -c endbr64)" >&2
  fi
done
readelf -d /usr/games/vesk >&2

step "a second build in another folder"
second_dir=/var/tmp/elsewhere/a/longer/path
build "$second_dir" nocheck
for f in "$first_dir"/*.deb "$first_dir"/*.ddeb; do
  [ -e "$f" ] || continue
  cmp "$f" "$second_dir/$(basename "$f")" || fail "$(basename "$f") differs between the two builds"
  sha256sum "$f" >&2
done

"${apt[@]}" purge -y vesk >/dev/null
left=$(find /usr -path '*vesk*' 2>/dev/null | grep -v '^/usr/src' || true)
[ -z "$left" ] || fail "purge left: $left"
echo "debian_check: all passed ($version on $(cat /etc/debian_version))" >&2
