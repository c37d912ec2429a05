#!/usr/bin/env bash
# Configures and builds the project into build/ (or $BUILD_DIR). Warnings are errors under CI.
# BUILD_TARGETS (space-separated) builds only those targets and what they need; default: all.
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${BUILD_DIR:-build}
werror=OFF
[[ "${CI:-}" == "true" ]] && werror=ON
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDH_WERROR="$werror" "$@" >/dev/null
targets=()
for target in ${BUILD_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$build_dir" -j2 "${targets[@]}"
