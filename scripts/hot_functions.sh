#!/usr/bin/env bash
# Writes client2/hot_functions.txt, the functions of client2 that run in the benchmark's
# counted workloads (start-up, idle polls, states of 3.8 and 20 KB at 120x40 and 400x120),
# which the link places together (cmake/text_order.cmake). Run it on a change that moves much
# of what runs (a library's new version, a layer rewritten), then rebuild and measure; names
# that have gone only leave their functions where the compiler put them.
#   scripts/hot_functions.sh
# Builds the release build in build/ first; needs valgrind (scripts/deps.sh bench).
set -euo pipefail
cd "$(dirname "$0")/.."
TARGETS="client2 floor_client cost_bench" scripts/build.sh
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# Symbol names as the link sees them: with -ffunction-sections each is its section's name.
printf '#!/bin/sh\nexec %s --demangle=no "$@"\n' "$(command -v valgrind)" >"$scratch/valgrind"
chmod +x "$scratch/valgrind"
client=$(realpath build/bin/client2)
TERM=xterm-256color COLORTERM=truecolor build/bin/cost_bench "$client" \
  -floor build/bin/floor_client -data bench/records/data -valgrind "$scratch/valgrind" \
  -scratch "$scratch" >/dev/null
runs=()
for f in "$scratch"/callgrind.*; do
  [[ "$f" == *.log ]] || runs+=("$f")
done
out=client2/hot_functions.txt
{
  echo "# The functions of client2 that run: start-up, idle polls, state updates. Written by"
  echo "# scripts/hot_functions.sh; the link places them together (cmake/text_order.cmake)."
  # A function is seen run by the costs it has (fn=) or a call into it (cfn=); callgrind names
  # each file's functions and objects once, by number, and then by the number alone. It gives
  # one name of a function that has several (a constructor's complete- and base-object names,
  # functions the compiler found identical), and the function's section is named after one of
  # them: every name at the function's address is listed.
  nm --defined-only "$client" >"$scratch/symbols"
  awk -v bin="$client" '
    # A local name may stand for functions of several files: all of them count.
    FNR == NR { if ($2 ~ /^[tTwW]$/) { at[$3] = at[$3] " " $1; names_at[$1] = names_at[$1] " " $3 } next }
    function named(ref, table,    id, rest) {
      if (ref !~ /^\([0-9]+\)/) return ref
      id = substr(ref, 1, index(ref, ")"))
      rest = substr(ref, length(id) + 1)
      sub(/^ /, "", rest)
      if (rest != "") table[FILENAME, id] = rest
      return table[FILENAME, id]
    }
    function run(n,    k, i, each) {
      sub(/'"'"'[0-9]+$/, "", n)  # a recursion level, not part of the name
      if (!(n in at)) return
      k = split(at[n], each, " ")
      for (i = 1; i <= k; ++i) seen[each[i]] = 1
    }
    /^ob=/ { ob = named(substr($0, 4), objects); cob = ob; next }
    /^cob=/ { cob = named(substr($0, 5), objects); next }
    /^fn=/ { n = named(substr($0, 4), names); if (ob == bin) run(n); cob = ob; next }
    /^cfn=/ { n = named(substr($0, 5), names); if (cob == bin) run(n); cob = ob; next }
    END {
      for (a in seen) {
        k = split(names_at[a], all, " ")
        for (j = 1; j <= k; ++j) print all[j]
      }
    }' "$scratch/symbols" "${runs[@]}" | LC_ALL=C sort -u
} >"$out"
echo "$(grep -vc '^#' "$out") functions in $out"
