#!/usr/bin/env bash
# From nothing to the running program: installs what is missing, builds, starts the window.
# Arguments go to the program, e.g. `bash scripts/run.sh --demo`.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# The program alone: the tests and benchmarks are built by scripts/test.sh when asked for.
BUILD_TARGETS=domain-hunter bash scripts/build.sh
if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" && -z "${QT_QPA_PLATFORM:-}" ]]; then
  # A machine without a screen still runs the program, on a virtual one.
  echo "run: no display; the window opens on a virtual screen (xvfb)" >&2
  exec xvfb-run -a "${BUILD_DIR:-build}/domain-hunter" "$@"
fi
exec "${BUILD_DIR:-build}/domain-hunter" "$@"
