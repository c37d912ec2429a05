#!/usr/bin/env bash
# From nothing to a tested build: installs what is missing, builds, runs the whole suite, builds and
# checks the Debian package; then the same suite under the address+undefined sanitizers and under
# the thread sanitizer.
# DH_SANITIZERS=0 skips the two sanitizer builds for a quick local run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

bash scripts/build.sh
ctest --test-dir "${BUILD_DIR:-build}" -j2 --output-on-failure
# Random scenarios from fixed seeds against the program and real proxies: every name accounted for.
bash scripts/soak.sh
# The installable package: built from a release tree of its own, unpacked and run.
bash scripts/package.sh

[[ "${DH_SANITIZERS:-1}" == "0" ]] && exit 0

# Any report fails the test that caused it.
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan.supp"
BUILD_DIR=build-asan bash scripts/build.sh -DDH_SANITIZE=address -DDH_BUILD_BENCH=OFF
ctest --test-dir build-asan -j2 --output-on-failure

# Qt and libcurl are not instrumented; their own threads are not ours to judge. setarch -R: the
# thread sanitizer's fixed memory layout does not survive the high address randomisation of
# recent kernels.
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1
BUILD_DIR=build-tsan bash scripts/build.sh -DDH_SANITIZE=thread -DDH_BUILD_BENCH=OFF
setarch "$(uname -m)" -R ctest --test-dir build-tsan -j2 --output-on-failure
