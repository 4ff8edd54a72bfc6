#!/usr/bin/env bash
# Checks a built package without installing it: unpacks it into a temporary folder, runs each
# program from there (the client under a tmux pane of its own, since it takes the terminal
# before it reads its options), reads each manual page, and runs lintian, which may report
# nothing at all, not even an info or pedantic tag: what it would say about choices of ours
# is overridden, with the reason, in cmake/lintian-overrides.
#   scripts/package_check.sh build/vesk_<version>_<arch>.deb
set -euo pipefail
deb=$(realpath "$1")
cd "$(dirname "$0")/.."

root=$(mktemp -d "${TMPDIR:-/tmp}/vesk-package.XXXXXX")
socket="vesk-package-$$"
server_pid=
cleanup() {
  tmux -L "$socket" kill-server 2>/dev/null || true
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$root"
}
trap cleanup EXIT
fail() { echo "package: $*" >&2; exit 1; }

dpkg-deb -x "$deb" "$root/tree"
games="$root/tree/usr/games"
bin="$root/tree/usr/bin"

# Exactly the four programs, the games' pages in section 6 and the tool's in section 1, the
# documents and the overrides.
want="usr/bin/vesk-wire
usr/games/vesk
usr/games/vesk-bot
usr/games/vesk-server
usr/share/doc/vesk/README.md
usr/share/doc/vesk/changelog.gz
usr/share/doc/vesk/copyright
usr/share/lintian/overrides/vesk
usr/share/man/man1/vesk-wire.1.gz
usr/share/man/man6/vesk-bot.6.gz
usr/share/man/man6/vesk-server.6.gz
usr/share/man/man6/vesk.6.gz"
got=$(cd "$root/tree" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$got" = "$want" ] || fail "the package holds:"$'\n'"$got"$'\n'"expected:"$'\n'"$want"

depends=$(dpkg-deb -f "$deb" Depends)
[[ "$depends" == *libc6* ]] || fail "Depends does not name the C library: '$depends'"
[ "$(dpkg-deb -f "$deb" Section)" = games ] || fail "Section is $(dpkg-deb -f "$deb" Section)"

# The installed README is the player's, which knows nothing of the source tree.
readme="$root/tree/usr/share/doc/vesk/README.md"
for word in ./play build/ client2; do
  ! grep -qF "$word" "$readme" || fail "the installed README speaks of $word"
done

# The client reads its options only once it holds the terminal; its usage text goes to a file.
tmux -L "$socket" -f /dev/null new-session -d -x 120 -y 40 \
  "'$games/vesk' -h 2>'$root/usage.txt'; echo \$? >'$root/status.txt'"
for _ in $(seq 200); do [ -s "$root/status.txt" ] && break; sleep 0.05; done
[ -s "$root/status.txt" ] || fail "vesk -h did not end in its pane"
[ "$(cat "$root/status.txt")" = 0 ] || fail "vesk -h exited with $(cat "$root/status.txt")"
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

# Everything lintian says, overridden tags aside, fails the check, but for one kind of false
# alarm: a "spelling error" in a binary that no source of ours holds is a run of bytes of
# compiled code that happens to read as a word (they change with the compiler, so they are
# not overridden one by one). Those and the overrides are listed.
report=$(lintian --pedantic --display-info --show-overrides "$deb" 2>&1 |
  grep -v '^running with root privileges' || true)
echo "$report" | grep '^O:' >&2 || true
tags=
while IFS= read -r tag; do
  case "$tag" in
    "" | O:* | N:*) continue ;;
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
