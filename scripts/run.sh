#!/usr/bin/env bash
# From nothing to the running program: installs what is missing, builds, starts the window.
# Arguments go to the program, e.g. `bash scripts/run.sh --demo`.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh
exec build/domain-hunter "$@"
