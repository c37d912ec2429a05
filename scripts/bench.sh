#!/usr/bin/env bash
# Builds the benchmarks when needed and runs them all, printing each figure beside what it is
# compared with, measured in the same run.
#   bash scripts/bench.sh            full sizes (about sixteen minutes)
#   bash scripts/bench.sh --quick    smaller sizes (about four minutes)
# BUILD_DIR chooses the build folder (default build-bench).
set -euo pipefail

cd "$(dirname "$0")/.."
quick=""
case "${1:-}" in
  "") ;;
  --quick) quick="--quick" ;;
  *) echo "usage: bash scripts/bench.sh [--quick]" >&2; exit 2 ;;
esac
build="${BUILD_DIR:-build-bench}"

if [[ ! -f "$build/build.ninja" ]]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDH_BUILD_TESTS=OFF >/dev/null
fi
ninja -C "$build" -j2 util_bench json_bench pipeline_bench window_bench link_bench route_bench \
  ledger_bench domain-hunter fake-endpoints >/dev/null

bench="$build/bench"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
# Qt's note about a missing runtime directory is noise here.
if [[ -z "${XDG_RUNTIME_DIR:-}" ]]; then
  export XDG_RUNTIME_DIR="${TMPDIR:-/tmp}/dh-bench-runtime-$(id -u)"
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
fi

echo "### 1. availability throughput"
"$bench/pipeline_bench" throughput $quick
echo "### 2. collector scaling"
"$bench/pipeline_bench" collect $quick
"$bench/window_bench" collect $quick
"$bench/window_bench" journal 10000
echo "### 3. window under load"
if [[ -n "$quick" ]]; then
  "$bench/window_bench" load 100000 --latency 20 --seconds 10
else
  "$bench/window_bench" load 100000 --latency 20 --seconds 30
fi
echo "### 4. memory"
"$bench/pipeline_bench" memory "$([[ -n "$quick" ]] && echo 10000 || echo 100000)"
echo "### 4b. a stopped check at size: peak memory and the end's time"
if [[ -n "$quick" ]]; then
  "$bench/ledger_bench" 100000 1000000
else
  "$bench/ledger_bench"
fi
echo "### 5. utilities"
"$bench/util_bench" $quick
if [[ -n "$quick" ]]; then
  "$bench/json_bench" --benchmark_min_time=0.1 --benchmark_color=false
else
  "$bench/json_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_color=false
fi
echo "### 6. a long link"
"$bench/link_bench" $quick
echo "### 7. routes"
"$bench/route_bench" $quick
echo "### 8. a run cut short"
# The time from SIGINT to the end of a 10 000-name check whose replies take 1.5 s: the goal is the
# 2 s grace for requests in flight plus the end itself, within 3 s.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"; kill "${fakes_pid:-0}" 2>/dev/null || true' EXIT
"$build/fake-endpoints" --latency 1500 --no-stdin >"$scratch/fakes" 2>/dev/null &
fakes_pid=$!
for _ in $(seq 100); do grep -q '^ca ' "$scratch/fakes" 2>/dev/null && break; sleep 0.1; done
port=$(awk '$1 == "port" {print $2; exit}' "$scratch/fakes")
ca=$(awk '$1 == "ca" {print $2; exit}' "$scratch/fakes")
seq -f 'n%g.com' 10000 >"$scratch/names"
"$build/domain-hunter" check "$scratch/names" --availability-host "127.0.0.1:$port" --ca-file "$ca" \
  --failed "$scratch/failed" --quiet >/dev/null 2>"$scratch/err" &
run_pid=$!
sleep 3
start=$(date +%s.%N)
kill -INT "$run_pid"
status=0
wait "$run_pid" || status=$?
end=$(date +%s.%N)
awk -v s="$start" -v e="$end" -v st="$status" -v n="$(wc -l <"$scratch/failed")" \
  'BEGIN { t = e - s; printf "SIGINT to end: %.2f s (status %d, %d names in --failed)   goal <= 3 s: %s\n", t, st, n, (t <= 3 ? "met" : "MISSED") }'
tail -1 "$scratch/err"
