#!/usr/bin/env bash
# The main job: installs what is missing, builds, starts the daemon on a scratch device root and
# shows a session of web requests (SIM, network, connection, SMS, Wi-Fi, usage, memory card), each
# with the parameters its method needs, and their answers (tools/demo.sh).
#   ./run.sh          then keeps the daemon running until Ctrl-C
#   ./run.sh --once   stops it after the session; exits 0 only if every answer was a success
set -euo pipefail
cd "$(dirname "$0")"
. tools/deps.sh
kzr_install_deps
kzr_build
once=0
[ "${1:-}" = "--once" ] && once=1
exec tools/demo.sh "$once"
