#!/usr/bin/env bash
# The soak harness: random scenarios against the built program and real proxies, each checked
# for lost, doubled or false names after its resumes.
#   scripts/soak.sh                the kept seeds (tests/soak/seeds), then the fixed CI block
#   scripts/soak.sh --seed N       replay one scenario (repeatable); --verbose shows its runs
#   scripts/soak.sh --window-seed N   replay one scenario of the window
#   scripts/soak.sh --minutes M    fresh seeds for M minutes
#   SOAK_STRICT=1 (or --strict)    seeds marked "known" fail like the others
# PROGRAM picks another build, e.g. PROGRAM=build-asan/domain-hunter.
set -euo pipefail
cd "$(dirname "$0")/.."
program=${PROGRAM:-${BUILD_DIR:-build}/domain-hunter}
if [[ ! -x "$program" ]]; then
  cmake --build "$(dirname "$program")" --target domain-hunter
fi
exec /usr/bin/python3 -B tests/soak/soak.py --program "$program" "$@"
