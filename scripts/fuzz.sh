#!/usr/bin/env bash
# Builds the libFuzzer targets with clang into build-fuzz (or $BUILD_DIR) and runs each for
# SECONDS (default 60), one after another, on a scratch copy of its seed corpus. Fails when a
# target finds a crash; the input is left as crash-* in the scratch folder, whose path is printed.
# Usage: bash scripts/fuzz.sh [SECONDS] [TARGET...]   (targets: text_search utf8_to_ansi
# header_lines cookies json_data_load name_input settings_file proxy_url retry_after
# shown_argument)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
[[ "$seconds" =~ ^[0-9]+$ ]] || { echo "fuzz: SECONDS must be a whole number, not '$seconds'" >&2; exit 2; }
shift $(($# > 0 ? 1 : 0))
targets=("$@")
((${#targets[@]})) || targets=(text_search utf8_to_ansi header_lines cookies json_data_load name_input settings_file
  proxy_url retry_after shown_argument)

bash scripts/setup.sh
build_dir=${BUILD_DIR:-build-fuzz}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DDH_FUZZ=ON -DDH_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" -j2 --target "${targets[@]/#/fuzz_}"

work=$(mktemp -d "${TMPDIR:-/tmp}/dh-fuzz.XXXXXX")
failed=()
for t in "${targets[@]}"; do
  corpus="$work/$t/corpus"
  mkdir -p "$corpus" "$work/$t/artifacts"
  cp tests/fuzz/corpus/"$t"/* "$corpus"/
  echo "fuzz: $t for ${seconds}s" >&2
  if ! "$build_dir/tests/fuzz/fuzz_$t" "$corpus" -max_total_time="$seconds" -max_len=4096 \
      -timeout=60 -print_final_stats=1 \
      -artifact_prefix="$work/$t/artifacts/" >"$work/$t/log" 2>&1; then
    failed+=("$t")
    tail -n 40 "$work/$t/log" >&2
  fi
  grep -E '^stat::number_of_executed_units|^#[0-9]+[[:space:]]+DONE|^Done' "$work/$t/log" >&2 || true
done

if ((${#failed[@]})); then
  echo "fuzz: FAILED ${failed[*]}; inputs and logs in $work" >&2
  exit 1
fi
echo "fuzz: no crashes; logs and grown corpora in $work" >&2
