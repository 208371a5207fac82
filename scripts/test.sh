#!/usr/bin/env bash
# Sets up (installs what is missing, builds) and runs the whole test suite.
# With --sanitize the build uses AddressSanitizer and UndefinedBehaviorSanitizer;
# with --tsan it uses ThreadSanitizer and runs the multi-threaded image tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = "--tsan" ]; then
  build=$root/build-tsan
  bash "$root/scripts/setup.sh" "$build" RelWithDebInfo >/dev/null
  cmake -S "$root" -B "$build" -DVEXTREL_TSAN=ON >/dev/null
  cmake --build "$build" -j "$(nproc)"
  export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1
  cd "$build"
  ctest -j "$(nproc)" --output-on-failure --timeout 600 \
    -R '^(Parallel\.|Cores\.|Render\.|e2e\.test_threads|e2e\.test_write_errors)'
  exit
elif [ "${1:-}" = "--sanitize" ]; then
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
