#!/usr/bin/env bash
# What run.sh shows: the daemon started on a scratch device root under run/, with its module
# threads and its log. With 1 as the argument it stops the daemon and exits 0 if it came up.
set -euo pipefail
once=${1:-1}
root=$PWD/run/root
rm -rf "$root"
KZR_BIN=$PWD/build/bin tools/mkroot "$root" >/dev/null
: >"$root/kzr-resource/resource/velmond_log_enable"

KZR_ROOT=$root PATH=$root/bin:$PATH build/bin/velmond >"$PWD/run/velmond.out" 2>&1 &
pid=$!
trap 'kill $pid 2>/dev/null || true' EXIT

for _ in $(seq 100); do
  grep -q '^thread_misc ' "$root/var/velmond_thread_pid" 2>/dev/null && break
  sleep 0.1
done
if ! grep -q '^thread_misc ' "$root/var/velmond_thread_pid" 2>/dev/null; then
  echo "velmond did not start its modules; see run/velmond.out" >&2
  exit 1
fi
echo "velmond is running on the device root $root (pid $pid)"
echo "module threads:"
sed 's/^/  /' "$root/var/velmond_thread_pid"
echo "start of its log (data/velmond.log):"
grep -m 1 'start here' "$root/data/velmond.log" | sed 's/^/  /' || true
if [ "$once" = 1 ]; then
  exit 0
fi
echo "Ctrl-C stops it."
wait $pid
