#!/usr/bin/env bash
# Sets up (installs what is missing, builds) and runs the whole test suite.
# With --sanitize the build uses AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = "--sanitize" ]; then
  build=$root/build-asan
  bash "$root/scripts/setup.sh" "$build" RelWithDebInfo >/dev/null
  cmake -S "$root" -B "$build" -DVEXTREL_SANITIZE=ON >/dev/null
  cmake --build "$build" -j "$(nproc)"
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
else
  build=$root/build
  bash "$root/scripts/setup.sh" "$build" Release
fi
cd "$build"
ctest -j "$(nproc)" --output-on-failure --timeout 300
