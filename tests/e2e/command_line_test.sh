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
"$program" -h | grep -q -- '--max-length'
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

# Slips: the nearest name, a password run into an option's name kept hidden, flags without values.
expect 2 "domain-hunter: unknown option --cout; did you mean --count? (see --help)" --cout 5 collect
expect 2 "domain-hunter: unknown option --ret; did you mean --retries? (see --help)" --ret 2 collect
expect 2 "domain-hunter: unknown option --proxyhttp://u:***@h:1; did you mean --proxy? (see --help)" \
  --proxyhttp://u:s3cretPW@h:1 collect
expect 2 "domain-hunter: option --insecure takes no value (see --help)" --insecure=false collect
expect 2 "domain-hunter: option --no-journal belongs to the window (see --help)" collect --no-journal
expect 2 "domain-hunter: --report and --failed name the same file $out/r (see --help)" \
  check --report "$out/r" --failed "$out/r"
# Every bad line of the settings file at once, a slip named.
printf 'retries = x\navailabilty-host = a.example\n' >"$out/two.ini"
expect 2 "domain-hunter: $out/two.ini:1: retries: must be a whole number from 0 to 10
domain-hunter: $out/two.ini:2: availabilty-host: not a setting; did you mean availability-host?" \
  --config "$out/two.ini" collect
# A proxy list: FILE:LINE for each bad line; the password never shown.
printf '# routes\nhttp://127.0.0.1:9\nftp://me:s3cret@127.0.0.1:9\n' >"$out/proxies"
expect 2 "domain-hunter: $out/proxies:3: must be *" --proxy-list "$out/proxies" collect
# Credentials in a file others may read: one warning naming it and chmod 600; the run goes on.
printf 'proxy = http://me:s3cret@127.0.0.1:9\n' >"$out/shared.ini"
chmod 644 "$out/shared.ini"
expect 0 "domain-hunter: warning: $out/shared.ini holds proxy credentials and can be read by others: chmod 600 $out/shared.ini*" \
  --config "$out/shared.ini" --demo --quiet collect --count 1
[[ $message != *s3cret* ]] || { echo "a password was printed: $message"; exit 1; }
chmod 600 "$out/shared.ini"
expect 0 "*" --config "$out/shared.ini" --demo --quiet collect --count 1
[[ $message != *warning* ]] || { echo "a private file was warned about: $message"; exit 1; }

# Names that are no domain names are skipped with FILE:LINE, the rest are checked.
printf '\xef\xbb\xbfgood.com\r\nbad\xffutf.com\r\nno-dot\r\n\r\n' >"$out/names"
"$program" --demo check "$out/names" >/dev/null 2>"$out/err"
grep -qx "domain-hunter: $out/names:2: skipped: neither UTF-8 nor GB18030 (GBK) text" "$out/err"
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
