#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
. tools/deps.sh
kzr_install_deps
kzr_build
# The tests' scratch folders go to a folder of the run's own, so that what a test left behind
# shows; the run ends with none of it, and no program of this build, left running.
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kzr_ctest_XXXXXX")
KZR_LATER_BUILDS=
if [ -n "${CI:-}" ]; then
  later_log=$(mktemp "${TMPDIR:-/tmp}/kzr_later_builds_XXXXXX")
  # However the run ends, no later build is left running.
  trap '[ -z "$KZR_LATER_BUILDS" ] || kill -- -"$KZR_LATER_BUILDS" 2>/dev/null
    rm -f "$later_log"' EXIT
  kzr_later_builds_start "$later_log"
fi
kzr_walk_share
kzr_ctest_picks build build/ctest-picks
status=0
KZR_WALK_SHARE=$KZR_WALK_SHARE TMPDIR=$scratch ctest --test-dir build --output-on-failure \
  -j"$(nproc)" --timeout 600 "${KZR_CTEST_PICKS[@]}" || status=$?
kzr_sweep_run "$scratch" "$PWD/build/bin"
[ "$status" -eq 0 ] || exit "$status"
if [ -n "${CI:-}" ]; then
  kzr_later_builds_wait "$later_log"
  kzr_tsan_tests
  kzr_fuzz_tests
fi
