#!/usr/bin/env bash
# Checks a built package without installing it: unpacks it into a temporary folder, runs each
# program from there, reads each manual page, and runs lintian on the source and binary
# packages, which may report nothing at all, not even an info or pedantic tag: what it would
# say about choices of ours is overridden, with the reason, in debian/vesk.lintian-overrides.
#   scripts/package_check.sh build/debian/vesk_<version>_<arch>.deb build/debian/vesk_<version>_<arch>.changes
set -euo pipefail
deb=$(realpath "$1")
changes=$(realpath "$2")
cd "$(dirname "$0")/.."

root=$(mktemp -d "${TMPDIR:-/tmp}/vesk-package.XXXXXX")
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$root"
}
trap cleanup EXIT
fail() { echo "package: $*" >&2; exit 1; }

dpkg-deb -x "$deb" "$root/tree"
games="$root/tree/usr/games"
bin="$root/tree/usr/bin"

# Exactly the four programs, the games' pages in section 6 and the tool's in section 1, the
# documents (the upstream changelog is NEWS.md) and the overrides.
want="usr/bin/vesk-wire
usr/games/vesk
usr/games/vesk-bot
usr/games/vesk-server
usr/share/doc/vesk/README.md.gz
usr/share/doc/vesk/changelog.Debian.gz
usr/share/doc/vesk/changelog.gz
usr/share/doc/vesk/copyright
usr/share/lintian/overrides/vesk
usr/share/man/man1/vesk-wire.1.gz
usr/share/man/man6/vesk-bot.6.gz
usr/share/man/man6/vesk-server.6.gz
usr/share/man/man6/vesk.6.gz"
got=$(cd "$root/tree" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$got" = "$want" ] || fail "the package holds:"$'\n'"$got"$'\n'"expected:"$'\n'"$want"

# The runtime, terminfo and Boost.JSON are the system's shared libraries.
depends=$(dpkg-deb -f "$deb" Depends)
for library in libc6 libstdc++6 libgcc-s1 libtinfo6 libboost-json1.; do
  [[ "$depends" == *"$library"* ]] || fail "Depends does not name $library: '$depends'"
done
zcat "$root/tree/usr/share/doc/vesk/changelog.gz" | cmp -s - NEWS.md || fail "changelog.gz is not NEWS.md"
[ "$(dpkg-deb -f "$deb" Section)" = games ] || fail "Section is $(dpkg-deb -f "$deb" Section)"

# The hardening flags reached every one of our compilation units, not just the libraries linked
# in: the compiler names its options in each unit's debugging information, which dwz gathers
# into one file of the -dbgsym package.
dbgsym=${deb/\/vesk_//vesk-dbgsym_}
dpkg-deb -x "$dbgsym" "$root/dbgsym"
want_flags=(-O2 -fstack-protector-strong -fstack-clash-protection)
[ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] && want_flags+=(-fcf-protection)
producers=$(for f in $(find "$root/dbgsym" -type f -name '*.debug'); do
  readelf -z -p .debug_str "$f" 2>/dev/null | grep -o 'GNU C.*' || true
done | sort -u)
[ -n "$producers" ] || fail "no compilation unit named its compiler in $(basename "$dbgsym")"
while IFS= read -r producer; do
  for flag in "${want_flags[@]}"; do
    [[ " $producer" == *" $flag"* ]] || fail "compiled without $flag: $producer"
  done
done <<<"$producers"

# The installed README is the player's, which knows nothing of the source tree.
readme=$(zcat "$root/tree/usr/share/doc/vesk/README.md.gz")
for word in ./play build/ client2; do
  ! grep -qF "$word" <<<"$readme" || fail "the installed README speaks of $word"
done

# The client reads its options before it takes the terminal, so it needs none for -h.
status=0
"$games/vesk" -h </dev/null 2>"$root/usage.txt" || status=$?
[ "$status" = 0 ] || fail "vesk -h exited with $status"
grep -q "^Usage of $games/vesk:\$" "$root/usage.txt" || fail "vesk -h printed: $(cat "$root/usage.txt")"

# The server names the port it was given on its first line.
exec {server_out}< <(exec "$games/vesk-server" -port 0 2>"$root/server.log")
server_pid=$!
read -r line <&"$server_out" || fail "vesk-server ended at once: $(cat "$root/server.log")"
[[ "$line" =~ ^listening\ on\ 127\.0\.0\.1:[1-9][0-9]*$ ]] || fail "vesk-server printed '$line'"
kill "$server_pid"
wait "$server_pid" || fail "vesk-server did not end cleanly on SIGTERM"
server_pid=

decoded=$(printf '%s\n' '{"result":"joined"}' '{"result":1}' | "$bin/vesk-wire" decode)
[ "$decoded" = "00000000-0000-0000-0000-000000000000 joined <nil>
error: json: cannot unmarshal number into text field \"result\"" ] ||
  fail "vesk-wire decode printed '$decoded'"

# Each page reads without a warning, and its footer names this version.
version=$(dpkg-deb -f "$deb" Version)
version=${version%-*}
for page in "$root"/tree/usr/share/man/man[16]/*.gz; do
  warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man -l $(basename "$page"): $warnings"
  footer=$(MANWIDTH=80 man -E UTF-8 -l "$page" 2>/dev/null | tail -n 1)
  [[ "$footer" == "vesk $version "* ]] || fail "the footer of $(basename "$page") is '$footer'"
done
# The client's page explains what the screen shows: the cards' notation and the status pane.
client_page=$(MANWIDTH=80 man -E UTF-8 -l "$root/tree/usr/share/man/man6/vesk.6.gz" 2>/dev/null | tr -s " \n" "  ")
for text in "is a card of type 8 with power 4" "CT" "CD" "HD" "Status"; do
  grep -qF -- "$text" <<<"$client_page" || fail "vesk(6) does not explain $text"
done

# Everything lintian says, overridden tags aside, fails the check, but for what needs the
# project's public home and one kind of false alarm: a "spelling error" in a binary that no source of ours holds is a run of bytes of
# compiled code that happens to read as a word (they change with the compiler, so they are
# not overridden one by one). Those and the overrides are listed.
report=$(lintian --pedantic --display-info --show-overrides "$changes" 2>&1 |
  grep -v '^running with root privileges' || true)
echo "$report" | grep '^O:' >&2 || true
tags=
while IFS= read -r tag; do
  case "$tag" in
    "" | O:* | N:*) continue ;;
    # Each asks for where the project lives on the net (Homepage, debian/watch, the metadata's
    # Repository and Bug-Database), which it does not yet: listed, not failed.
    "I: vesk source: debian-watch-file-is-missing"* | "P: vesk source: no-homepage-field"* | \
    "I: vesk source: upstream-metadata-missing-bug-tracking"* | \
    "I: vesk source: upstream-metadata-missing-repository"*)
      echo "$tag (no public home yet)" >&2
      continue ;;
    # The override is for Debian 12's lintian, which does not know the policy in force.
    "I: vesk source: unused-override newer-standards-version"*)
      continue ;;
    "I: vesk: spelling-error-in-binary "*)
      read -r _ _ _ word _ <<<"$tag"
      if ! grep -rqF --exclude-dir=.git --exclude-dir='build*' -- "$word" .; then
        echo "$tag (compiled bytes, not a text of ours)" >&2
        continue
      fi ;;
  esac
  tags+="$tag"$'\n'
done <<<"$report"
[ -z "$tags" ] || fail "lintian: $tags"
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes, Depends: $depends"
