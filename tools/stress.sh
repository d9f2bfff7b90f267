#!/usr/bin/env bash
# Runs the suite N times on a busy machine: each time the sanitizer build's tests as two ctest
# runs at once on every core, then the ThreadSanitizer build's tests the same way, so the load is
# about twice the cores. Randomised tests draw a fresh seed in every run; on fewer than 8 cores the
# main stage takes a share as ./test.sh does, drawn afresh each round. Prints every failure with
# the seeds its output names, and exits non-zero when there was one.
#
#   tools/stress.sh N [--only REGEX]
#
# --only runs just the tests whose names match; since a few tests alone leave the cores idle, one
# busy process per core then runs beside them for the length of each run.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/deps.sh

usage() {
  echo "usage: tools/stress.sh N [--only REGEX]" >&2
  exit 2
}
[ $# -ge 1 ] || usage
rounds=$1
shift
[[ $rounds =~ ^[1-9][0-9]*$ ]] || usage
only=
while [ $# -gt 0 ]; do
  case $1 in
    --only)
      [ $# -ge 2 ] || usage
      only=$2
      shift 2
      ;;
    *) usage ;;
  esac
done

# A seed given in the environment would make every run repeat one sequence.
while read -r name; do unset "$name"; done < <(env | sed -n 's/^\(KZR_[A-Z0-9_]*_SEED\)=.*/\1/p')

kzr_install_deps
CI=true kzr_build
# The ThreadSanitizer build only when some of the chosen tests run there.
labels=(main)
if [ -z "$only" ] || ctest --test-dir build -N -L '^tsan$' -R "$only" | grep -q '^ *Test *#'; then
  labels+=(tsan)
  kzr_tsan_build
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kzr_stress_XXXXXX")
burners=()
runs_now=()
stop_burners() {
  [ ${#burners[@]} -eq 0 ] || kill "${burners[@]}" 2>/dev/null || true
  wait "${burners[@]}" 2>/dev/null || true
  burners=()
}
# Interrupted: the ctest runs under way end too (ctest ends its tests), and nothing is left.
cleanup() {
  [ ${#runs_now[@]} -eq 0 ] || kill "${runs_now[@]}" 2>/dev/null || true
  wait 2>/dev/null || true
  stop_burners
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Two ctest runs of one build at once. Each has a folder of its own for ctest's records (a
# CTestTestfile that only names the build) and for its tests' scratch folders.
run_pair() {
  local build=$1 label=$2 round=$3 tag side pid status=0
  local filter=()
  [ -n "$only" ] && filter+=(-R "$only")
  [ "$label" = tsan ] && filter+=(-L '^tsan$')
  # The main stage runs what ./test.sh runs on this machine: a share drawn afresh each round.
  local share=
  if [ "$label" = main ]; then
    kzr_walk_share
    share=$KZR_WALK_SHARE
    kzr_ctest_picks "$build" "$work/picks-$round"
    filter+=("${KZR_CTEST_PICKS[@]}")
  fi
  if [ -n "$only" ]; then
    for _ in $(seq "$(nproc)"); do
      sh -c 'while :; do :; done' &
      burners+=($!)
    done
  fi
  for side in a b; do
    tag=$work/$label-$round-$side
    mkdir -p "$tag/ctest" "$tag/tmp"
    echo "subdirs(\"$PWD/$build\")" >"$tag/ctest/CTestTestfile.cmake"
    KZR_WALK_SHARE=$share TSAN_OPTIONS=halt_on_error=1 TMPDIR=$tag/tmp ctest --test-dir "$tag/ctest" -j"$(nproc)" \
      --timeout 900 --no-tests=ignore --output-on-failure --output-junit "$tag/junit.xml" \
      "${filter[@]}" \
      >"$tag/log" 2>&1 &
    runs_now+=($!)
  done
  for pid in "${runs_now[@]}"; do wait "$pid" || status=1; done
  runs_now=()
  stop_burners
  for side in a b; do
    kzr_sweep_run "$work/$label-$round-$side/tmp" "$PWD/$build/bin"
  done
  return $status
}

# The failed tests of one ctest run, each with the seed lines of its output.
report() {
  python3 - "$1" <<'EOF'
import re, sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
for case in root.iter("testcase"):
    if case.get("status") not in ("fail", "failed") and case.find("failure") is None:
        continue
    out = case.findtext("system-out") or ""
    seeds = sorted(set(re.findall(r"seed \d+ \(\S+ repeats it\)", out)))
    print("FAILED", case.get("name"), "; ".join(seeds) if seeds else "(no seed)")
EOF
}

start=$(date +%s)
failures=0
runs=0
for round in $(seq "$rounds"); do
  for label in "${labels[@]}"; do
    build=build
    [ "$label" = tsan ] && build=build-tsan
    echo "round $round/$rounds, $label: two runs at once, load $(cut -d' ' -f1-3 /proc/loadavg)"
    run_pair "$build" "$label" "$round" || true
    for side in a b; do
      tag=$work/$label-$round-$side
      runs=$((runs + 1))
      if [ ! -s "$tag/junit.xml" ]; then
        echo "  $label run $side ended without a record:" && tail -20 "$tag/log"
        failures=$((failures + 1))
        continue
      fi
      found=$(report "$tag/junit.xml")
      grep -h "tests passed" "$tag/log" | sed "s/^/  $label $side: /" || true
      if [ -n "$found" ]; then
        echo "$found" | sed 's/^/  /'
        failures=$((failures + $(echo "$found" | wc -l)))
        mkdir -p stress-logs
        cp "$tag/log" "stress-logs/$label-$round-$side.log"
      fi
    done
  done
done
echo "$runs ctest runs in $(($(date +%s) - start)) s, load $(cut -d' ' -f1-3 /proc/loadavg):" \
  "$failures failure(s)$([ "$failures" -eq 0 ] || echo ', logs in stress-logs/')"
[ "$failures" -eq 0 ]
