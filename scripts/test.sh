#!/usr/bin/env bash
# Installs what is needed, then builds and runs every test twice: a normal build and an
# AddressSanitizer + UndefinedBehaviorSanitizer build.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
jobs=$(nproc 2>/dev/null || echo 2)
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

run() {
  local dir=$1; shift
  cmake -S "$top" -B "$dir" "$@"
  cmake --build "$dir" -j"$jobs"
  ctest --test-dir "$dir" -j"$jobs" --output-on-failure --timeout 300
}
run "$top/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
run "$top/build-asan" -DCMAKE_BUILD_TYPE=Debug -DHALVBSL_SANITIZE=ON -DHALVBSL_BUILD_BENCHMARKS=OFF
echo "All tests passed (normal and sanitizer builds)."
