#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a while, starting from the
# committed seed corpus. Usage: scripts/fuzz.sh [seconds-per-target] [target...]
# Targets: lexer_fuzz parser_fuzz targa_fuzz png_fuzz scene_gen_fuzz. Crash inputs land
# in fuzz/out/. FUZZ_JOBS=n runs n fuzzing processes side by side (default
# 1); the build uses at most 4 jobs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
secs=${1:-60}
shift || true
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(lexer_fuzz parser_fuzz targa_fuzz png_fuzz scene_gen_fuzz)

need=()
for pkg in clang libclang-rt-14-dev bison cmake ninja-build; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

build=$root/build-fuzz
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DVEXTREL_FUZZ=ON -DVEXTREL_TESTS=OFF \
  -DVEXTREL_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" >/dev/null
jobs=${FUZZ_JOBS:-1}
cmake --build "$build" -j 4 --target "${targets[@]}"

for t in "${targets[@]}"; do
  name=${t%_fuzz}
  corpus=$root/fuzz/out/$name/corpus
  mkdir -p "$corpus" "$root/fuzz/out/$name/crashes"
  dict=()
  # The generated scenes are made from choices, not text: no dictionary.
  [ "$name" != targa ] && [ "$name" != png ] && [ "$name" != scene_gen ] && dict=(-dict="$root/fuzz/scene.dict")
  # Side by side: forked workers that go on after a failure (each failing
  # input is still written to the crash folder).
  par=()
  [ "$jobs" -gt 1 ] && par=(-fork="$jobs" -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1)
  echo "fuzz: $t for ${secs}s"
  (cd "$root/fuzz/out/$name" &&
   "$build/$t" "${dict[@]}" "${par[@]}" -max_total_time="$secs" -timeout=10 -rss_limit_mb=4096 \
     -artifact_prefix="$root/fuzz/out/$name/crashes/" "$corpus" "$root/tests/data/fuzz/$name")
done
