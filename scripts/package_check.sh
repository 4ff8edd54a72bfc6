#!/usr/bin/env bash
# Checks a built package without installing it: unpacks it into a temporary folder, runs each
# program from there (the client under a tmux pane of its own, since it takes the terminal
# before it reads its options), reads each manual page, and runs lintian, which may report no
# error but the missing copyright file (no licence has been chosen yet).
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
bin="$root/tree/usr/bin"

# Exactly the four programs, a page each, the documents and the overrides.
want="usr/bin/client2
usr/bin/vesk-bot
usr/bin/vesk-server
usr/bin/vesk-wire
usr/share/doc/vesk/README.md
usr/share/doc/vesk/changelog.gz
usr/share/doc/vesk/docs/game.png
usr/share/lintian/overrides/vesk
usr/share/man/man1/client2.1.gz
usr/share/man/man1/vesk-bot.1.gz
usr/share/man/man1/vesk-server.1.gz
usr/share/man/man1/vesk-wire.1.gz"
got=$(cd "$root/tree" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
[ "$got" = "$want" ] || fail "the package holds:"$'\n'"$got"$'\n'"expected:"$'\n'"$want"

depends=$(dpkg-deb -f "$deb" Depends)
[[ "$depends" == *libc6* ]] || fail "Depends does not name the C library: '$depends'"

# The client reads its options only once it holds the terminal; its usage text goes to a file.
tmux -L "$socket" -f /dev/null new-session -d -x 120 -y 40 \
  "'$bin/client2' -h 2>'$root/usage.txt'; echo \$? >'$root/status.txt'"
for _ in $(seq 200); do [ -s "$root/status.txt" ] && break; sleep 0.05; done
[ -s "$root/status.txt" ] || fail "client2 -h did not end in its pane"
[ "$(cat "$root/status.txt")" = 0 ] || fail "client2 -h exited with $(cat "$root/status.txt")"
grep -q "^Usage of $bin/client2:\$" "$root/usage.txt" || fail "client2 -h printed: $(cat "$root/usage.txt")"

# The server names the port it was given on its first line.
exec {server_out}< <(exec "$bin/vesk-server" -port 0 2>"$root/server.log")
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

for page in "$root"/tree/usr/share/man/man1/*.1.gz; do
  warnings=$(MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man -l $(basename "$page"): $warnings"
done

report=$(lintian --pedantic --display-info "$deb" 2>&1 | grep -v '^running with root privileges' || true)
echo "$report" | grep '^[WI]:' >&2 || true
errors=$(echo "$report" | grep '^E:' | grep -v '^E: vesk: no-copyright-file$' || true)
[ -z "$errors" ] || fail "lintian: $errors"
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes, Depends: $depends"
