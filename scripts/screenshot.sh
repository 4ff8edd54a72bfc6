#!/usr/bin/env bash
# Makes the picture of the game for the README, docs/game.png, from a real session: a trial
# server with fixed decks, the bot, and client2 in a tmux pane of its own playing a few turns
# as Scourge; the pane's colours are captured, turned into HTML by aha and into a PNG by
# headless Chromium. The same screen as text goes to build/game.txt, for the README's copy.
# Installs what it needs; ./test does not run it.
#   scripts/screenshot.sh [seed]
set -euo pipefail
cd "$(dirname "$0")/.."
seed="${1:-7}"

scripts/deps.sh play tmux aha chromium fonts-dejavu-core
TARGETS="client2 vesk-server vesk-bot" scripts/build.sh
bin=$PWD/build/bin
cols=100 rows=40

work=$(mktemp -d "${TMPDIR:-/tmp}/vesk-screenshot.XXXXXX")
socket="vesk-screenshot-$$"
tmux=(tmux -L "$socket" -f /dev/null)
pids=()
cleanup() {
  "${tmux[@]}" kill-server 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "screenshot: $*" >&2; exit 1; }

exec {server_out}< <(exec "$bin/vesk-server" -port 0 -seed "$seed" 2>"$work/server.log")
pids+=($!)
read -r line <&"$server_out" && [[ "$line" =~ :([0-9]+)$ ]] || fail "the server did not start"
port=${BASH_REMATCH[1]}
"$bin/vesk-bot" -port "$port" 2>"$work/bot.log" &
pids+=($!)
for _ in $(seq 100); do grep -q '^joined as' "$work/bot.log" && break; sleep 0.05; done

"${tmux[@]}" new-session -d -x "$cols" -y "$rows" \
  "TERM=tmux-256color COLORTERM=truecolor '$bin/client2' -host 127.0.0.1 -port $port 2>'$work/client.log'"

screen() { "${tmux[@]}" capture-pane -p; }
wait_for() {  # a fixed string on the screen, for up to 10 s
  for _ in $(seq 200); do screen | grep -qF -- "$1" && return; sleep 0.05; done
  fail "'$1' never showed; the screen was:"$'\n'"$(screen)"
}
type_line() { "${tmux[@]}" send-keys -l -- "$1"; "${tmux[@]}" send-keys Enter; sleep 0.3; }

wait_for "Awaiting player info"
type_line "0 query"
type_line "0 join"
wait_for "joined as scourge"
type_line "1 ready"
# Two of our turns, each after the bot's: draw, play the first hand card into the next slot.
for slot in 0 1; do
  wait_for "CT:Scourge"
  type_line "2 draw"
  type_line "2 play 0 $slot"
  type_line "1 g"
  [ "$slot" = 1 ] && break
  type_line "2 end"
  sleep 1
done
sleep 0.5

mkdir -p docs
screen >build/game.txt
"${tmux[@]}" capture-pane -p -e >"$work/screen.ans"
{
  cat <<'HEAD'
<!DOCTYPE html>
<html><head><meta charset="utf-8"><style>
body { margin: 0; padding: 8px; background: #1e1e1e; }
pre { margin: 0; font-family: "DejaVu Sans Mono", monospace; font-size: 16px; line-height: 19px;
      color: #d0d0d0; }
</style></head><body>
<pre>
HEAD
  aha --no-header <"$work/screen.ans"
  echo '</pre></body></html>'
} >"$work/screen.html"

# Chromium will not start as root without --no-sandbox, which the project's users never need.
no_sandbox=()
[ "$(id -u)" -eq 0 ] && no_sandbox=(--no-sandbox)
width=$((cols * 963 / 100 + 16)) height=$((rows * 19 + 16))
chromium --headless --disable-gpu --disable-quic --no-first-run --disable-background-networking \
  --disable-component-update --disable-sync "${no_sandbox[@]}" --user-data-dir="$work/chromium" \
  --hide-scrollbars --window-size="$width,$height" --screenshot="$PWD/docs/game.png" \
  "file://$work/screen.html" 2>"$work/chromium.log" || fail "chromium: $(tail -n 5 "$work/chromium.log")"
echo "docs/game.png and build/game.txt made from a game with seed $seed"
