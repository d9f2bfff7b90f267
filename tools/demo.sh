#!/usr/bin/env bash
# What run.sh shows. Until the daemon's start-up is built it runs the framework's own tests as a
# demonstration of what exists: module threads exchanging commands and indications, logging.
set -euo pipefail
once=${1:-1}
ctest --test-dir build --output-on-failure -R 'Framework|Queue|Hub|Log|Root'
[ "$once" = 1 ] && exit 0
echo "the daemon's start-up is not built yet; nothing to keep running"
