#!/usr/bin/env bash
# Builds everything and runs every test: the Linux build under AddressSanitizer
# and UndefinedBehaviorSanitizer (unit, integration and end-to-end tests), then
# the Windows build under Wine. Needs root for the network namespaces.
#   FORECAST_WINDOWS=0  skips the Windows build and its tests
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
jobs=$(nproc)

echo "== Linux build with sanitizers"
build="$root/build/sanitize"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DFORECAST_SANITIZE=ON >/dev/null
cmake --build "$build" -j"$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$build" && ctest -j"$jobs" --output-on-failure --timeout 600)

if [ "${FORECAST_WINDOWS:-1}" = 1 ]; then
  echo "== Windows build under Wine"
  "$root/tests/wine/run-tests.sh"
fi
