#!/usr/bin/env bash
# The main job: installs what is missing, builds, and runs the system on a scratch device root.
#   ./run.sh          run until Ctrl-C
#   ./run.sh --once   run the session once and exit 0 only if it all worked
set -euo pipefail
cd "$(dirname "$0")"
. tools/deps.sh
kzr_install_deps
kzr_build
once=0
[ "${1:-}" = "--once" ] && once=1
exec tools/demo.sh "$once"
