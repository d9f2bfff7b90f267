#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in the fuzzing configure (build-fuzz) and runs each
# briefly. Usage: tools/fuzz.sh [seconds per target, default 20]
set -euo pipefail
cd "$(dirname "$0")/.."
secs="${1:-20}"
dir=build-fuzz
cmake -G Ninja -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKZR_FUZZ=ON -DKZR_SANITIZE=ON -DKZR_BENCH=OFF >/dev/null
cmake --build "$dir" --target sms_codec_fuzz
corpus="$dir/corpus/sms_codec"
mkdir -p "$corpus"
# Seeds: a deliver, a submit, a status report, a cell-broadcast page and CDMA bearer data, each
# prefixed with its format and TPDU type octets.
while read -r name hex; do
  python3 -c "import sys; sys.stdout.buffer.write(bytes.fromhex(sys.argv[1]))" "$hex" \
    >"$corpus/seed-$name"
done <<'SEEDS'
deliver 0600240DD0E474D81C0EBB010000111011315214000BE474D81C0EBB5DE3771B
submit 06034107059121436500080A0A0500030A0201004100E9
status 06060611059121436500422113329585884221133295858800
cb 0700401211120F11C834
cdma 00000003200010010410148D20
transport 0400000002100208050003200010
SEEDS
"$dir/bin/sms_codec_fuzz" -max_total_time="$secs" -max_len=320 -print_final_stats=1 \
  -artifact_prefix="$dir/" "$corpus" \
  2>&1 | tail -n 12
