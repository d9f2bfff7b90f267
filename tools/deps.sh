# Sourced by run.sh and test.sh: installs the Debian packages the build and tests need, when missing.
KZR_DEB_PACKAGES=(
  cmake ninja-build g++ pkg-config ccache
  libjson-c-dev libssl-dev libsqlite3-dev libexpat1-dev libarchive-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 openssl sqlite3 clang clang-tools libclang-rt-14-dev
  iproute2 chrony python3-gammu tinyproxy python3-pycryptodome iptables dnsmasq-base miniupnpd iputils-ping
  hostapd ppp nginx-light aria2 curl
)

kzr_install_deps() {
  local missing=() p
  for p in "${KZR_DEB_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# Configures and builds into build/ (sanitizers when CI is set).
kzr_build() {
  local args=(-G Ninja -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo)
  if [ -n "${CI:-}" ]; then
    args+=(-DKZR_SANITIZE=ON -DKZR_WERROR=ON)
  else
    args+=(-DKZR_SANITIZE="${KZR_SANITIZE:-OFF}")
  fi
  cmake "${args[@]}" >/dev/null
  cmake --build build -j"$(nproc)"
}

# On fewer than 8 cores the costliest test families run a share of their cases
# (tests/helpers/kzr_test_share.h): part i of n = ceil(16 / cores), i drawn from KZR_WALK_SEED, so
# that a 2-core run (1/8) fits CI's time with room for the later stages.
# Prints the share and sets KZR_WALK_SHARE for the main ctest stage; KZR_FULL=1 runs every case.
kzr_walk_share() {
  local cores parts seed
  cores=$(nproc)
  KZR_WALK_SHARE=
  if [ -n "${KZR_FULL:-}" ] && [ "${KZR_FULL}" != 0 ]; then
    echo "walk share: every case (KZR_FULL)"
    return 0
  fi
  if [ "$cores" -ge 8 ]; then
    echo "walk share: every case ($cores cores)"
    return 0
  fi
  parts=$(((16 + cores - 1) / cores))
  seed=${KZR_WALK_SEED:-$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')}
  KZR_WALK_SHARE="$((seed % parts))/$parts"
  echo "walk share $KZR_WALK_SHARE on $cores cores (KZR_WALK_SEED=$seed repeats it; KZR_FULL=1 runs every case)"
}

# Sets KZR_CTEST_PICKS to the ctest arguments that start only the tests of BUILD a run with this
# KZR_WALK_SHARE would not skip at once (the shared families' cases outside the share, the I/O-fault
# rows nobody asked for): each would cost a test program's start for nothing. FILE keeps the list.
kzr_ctest_picks() {
  local build=$1 file
  # ctest reads the list after changing into the build.
  file=$(realpath -m "$2")
  KZR_CTEST_PICKS=()
  ctest --test-dir "$build" -N | KZR_WALK_SHARE=$KZR_WALK_SHARE "$build/bin/kzr_share_pick" >"$file"
  [ -s "$file" ] && KZR_CTEST_PICKS=(-I "$file")
  return 0
}

# The ThreadSanitizer tree: the target tsan_tests builds only the binaries marked TSAN and what
# they link.
kzr_tsan_build() {
  cmake -G Ninja -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKZR_TSAN=ON \
    -DKZR_BENCH=OFF >/dev/null
  cmake --build build-tsan -j"$(nproc)" --target tsan_tests
}

# Every test binary marked TSAN (CTest label "tsan") again under ThreadSanitizer.
kzr_tsan_tests() {
  TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build-tsan --output-on-failure -j"$(nproc)" \
    -L '^tsan$' --no-tests=error
}

# The libFuzzer targets, built with clang and the sanitizers, the SMS codec's (tools/fuzz.sh) too.
kzr_fuzz_build() {
  CC=clang CXX=clang++ cmake -G Ninja -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKZR_FUZZ=ON -DKZR_SANITIZE=ON -DKZR_BENCH=OFF >/dev/null
  cmake --build build-fuzz -j"$(nproc)" --target velmond_fuzzers tarvo_fuzzers kzrsetcookie_fuzzers sms_codec_fuzz
}

# Each libFuzzer target run briefly (ctest "fuzz.*"), then the SMS codec's for longer.
kzr_fuzz_tests() {
  ctest --test-dir build-fuzz --output-on-failure -j"$(nproc)" -R '^fuzz\.'
  tools/fuzz.sh 20
}

# CI's later stages' builds, started beside the main stage's tests: at the lowest priority they
# take only what the tests leave idle of the cores (daemons waiting on their modem, clocks and
# peers), and build on alone once the tests end. Output goes to LOG; the process group is the
# caller's to end when the main stage fails.
kzr_later_builds_start() {
  local log=$1
  setsid -w nice -n 19 bash -c '. tools/deps.sh && kzr_tsan_build && kzr_fuzz_build' >"$log" 2>&1 &
  KZR_LATER_BUILDS=$!
}

# Waits for the later builds and shows what they printed; non-zero when one failed.
kzr_later_builds_wait() {
  local log=$1 status=0
  wait "$KZR_LATER_BUILDS" || status=$?
  KZR_LATER_BUILDS=
  cat "$log"
  return "$status"
}

# After a test run: names and ends every program of BIN_DIR still running (a daemon whose test
# died before its end), then names what is left in the run's scratch folder and removes it.
kzr_sweep_run() {
  local scratch=$1 bin_dir=$2 exe pid
  for exe in /proc/[0-9]*/exe; do
    pid=${exe#/proc/}
    pid=${pid%/exe}
    case $(readlink "$exe" 2>/dev/null) in
      "$bin_dir"/*)
        echo "still running after the tests: $(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) (pid $pid)" >&2
        kill -KILL "$pid" 2>/dev/null || true
        ;;
    esac
  done
  if [ -n "$(ls -A "$scratch")" ]; then
    echo "left behind by the tests in $scratch:" >&2
    ls -A "$scratch" | sed 's/^/  /' >&2
  fi
  rm -rf "$scratch"
}
