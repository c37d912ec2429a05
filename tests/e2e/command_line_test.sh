#!/usr/bin/env bash
# The three commands piped together against the built-in fakes, and the usage-error contract.
set -euo pipefail
program=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

"$program" --demo --quiet collect --count 300 >"$out/collected"
"$program" --demo --quiet check <"$out/collected" >"$out/free"
"$program" --demo --quiet filing "$out/free" >"$out/filed"
[[ $(wc -l <"$out/collected") -eq 300 ]] || { echo "collected $(wc -l <"$out/collected") names, not 300"; exit 1; }
[[ -s "$out/free" ]] || { echo "no free names"; exit 1; }
grep -q '|' "$out/filed" || { echo "no filed names"; exit 1; }
# Every filed name was free, every free name was collected.
while IFS='|' read -r name _; do grep -qxF "$name" "$out/free" || { echo "$name filed but not free"; exit 1; }; done <"$out/filed"
while read -r name; do grep -qxF "$name" "$out/collected" || { echo "$name free but not collected"; exit 1; }; done <"$out/free"
# Titles come out as UTF-8.
iconv -f UTF-8 -t UTF-8 "$out/filed" >/dev/null

# Usage errors: status 2 and a message naming the bad argument.
for row in "--bogus:--bogus" "collect --count many:many" "check --count 3:--count" "fetch:fetch"; do
  args=${row%%:*}
  bad=${row##*:}
  set +e
  message=$("$program" $args 2>&1 >/dev/null)
  status=$?
  set -e
  [[ $status -eq 2 ]] || { echo "'$args' exited $status, not 2"; exit 1; }
  [[ $message == *"$bad"* ]] || { echo "'$args': message '$message' does not name '$bad'"; exit 1; }
done
"$program" --help | grep -q -- '--max-length'
echo "command line: all good"
