#!/usr/bin/env bash
# The three commands piped together against the built-in fakes, and the usage-error contract.
set -euo pipefail
program=$1
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
# A settings file of the machine's user must not change what this test sees.
export XDG_CONFIG_HOME="$out/config"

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
"$program" --version | grep -qx 'domain-hunter [0-9][0-9.]*'

# expect STATUS PATTERN ARGS...: the exit status and a glob its standard error must match.
expect() {
  local want=$1 pattern=$2
  shift 2
  set +e
  message=$("$program" "$@" 2>&1 >/dev/null </dev/null)
  status=$?
  set -e
  [[ $status -eq $want ]] || { echo "'$*' exited $status, not $want: $message"; exit 1; }
  [[ $message == $pattern ]] || { echo "'$*': message '$message' is not '$pattern'"; exit 1; }
}

# The settings file: read from $XDG_CONFIG_HOME, the command line over it, one line per fault.
mkdir -p "$XDG_CONFIG_HOME/domain-hunter"
settings="$XDG_CONFIG_HOME/domain-hunter/domain-hunter.ini"
printf '# mine\nretries = 2\navailability-workers = 17\n' >"$settings"
expect 2 "domain-hunter: $settings:3: availability-workers: must be a whole number from 1 to 16*" collect
expect 0 "" --help
printf 'proxy = http://me:s3cret@127.0.0.1:9\nexpired-list-host = 127.0.0.1:9\n' >"$settings"
# --demo puts its own hosts over the file's and goes without the file's proxy.
"$program" --demo --quiet collect --count 5 | grep -c . | grep -qx 5
printf 'proxy = ftp://me:s3cret@127.0.0.1:9\n' >"$out/other.ini"
expect 2 "*other.ini:1: proxy: must be*" --config "$out/other.ini" collect
expect 2 "*$out/none.ini: No such file or directory*" --config "$out/none.ini" collect
expect 2 "*--proxy: must be*" --proxy ftp://me:s3cret@h collect
set +e
leaks=$("$program" --config "$out/other.ini" collect 2>&1; "$program" --proxy ftp://me:s3cret@h 2>&1;
        "$program" --help 2>&1)
set -e
[[ $leaks != *s3cret* ]] || { echo "a password was printed: $leaks"; exit 1; }
rm "$settings"

# Names that are no domain names are skipped with FILE:LINE, the rest are checked.
printf '\xef\xbb\xbfgood.com\r\nbad\xffutf.com\r\nno-dot\r\n\r\n' >"$out/names"
"$program" --demo check "$out/names" >/dev/null 2>"$out/err"
grep -qx "domain-hunter: $out/names:2: skipped: not valid UTF-8: is the file GBK or UTF-16?" "$out/err"
grep -qx "domain-hunter: $out/names:3: skipped: no dot" "$out/err"
grep -q '^check: 1 read, 2 lines skipped, ' "$out/err"
printf 'a b.com\n' | "$program" --demo --quiet check 2>&1 >/dev/null |
  grep -qx 'domain-hunter: (stdin):1: skipped: a blank or control character inside'
# Input that cannot be read at all: status 2 and the system's reason.
expect 2 "domain-hunter: /etc: Is a directory" --availability-host 127.0.0.1:9 check /etc
expect 2 "domain-hunter: $out/gone: No such file or directory" --filing-host 127.0.0.1:9 filing "$out/gone"
set +e
message=$("$program" --availability-host 127.0.0.1:9 check </etc 2>&1 >/dev/null)
status=$?
set -e
[[ $status -eq 2 && $message == "domain-hunter: (stdin): Is a directory" ]] ||
  { echo "check </etc: $status '$message'"; exit 1; }
# A reader that goes away ends the run in order and the program by SIGPIPE, with its summary.
set +e
"$program" --demo collect --count 2000 2>"$out/err" | head -1 >/dev/null
status=${PIPESTATUS[0]}
set -e
[[ $status -eq 141 ]] || { echo "collect | head -1 exited $status, not 141"; exit 1; }
grep -q '^collect: .* paging stopped (output closed)$' "$out/err" ||
  { echo "collect | head -1 said: $(cat "$out/err")"; exit 1; }
echo "command line: all good"
