#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
. tools/deps.sh
kzr_install_deps
kzr_build
ctest --test-dir build --output-on-failure -j"$(nproc)" --timeout 600
if [ -n "${CI:-}" ]; then
  kzr_tsan_tests
  kzr_fuzz_tests
fi
