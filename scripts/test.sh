#!/usr/bin/env bash
# Builds everything and runs every test: the Linux build under AddressSanitizer
# and UndefinedBehaviorSanitizer (unit, integration and end-to-end tests), the
# https build's TLS suites, then the Windows build under Wine. Needs root for
# the network namespaces.
#   FORECAST_WINDOWS=0        skips the Windows build and its tests
#   FORECAST_FUZZ=0           skips the fuzz targets
#   FORECAST_FUZZ_SECONDS=N   fuzzes each target for N seconds (default 10)
#   FORECAST_TARGETS=0        skips the other targets (static x86-64 Linux,
#                             arm64 Linux under qemu-user, macOS built only,
#                             32-bit Windows under Wine)
#   FORECAST_PACKAGE=0        skips the package tests (by default they run
#                             when the Windows build does: the packages hold it)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib.sh"
"$root/scripts/install-deps.sh"
jobs=$(nproc)

echo "== Linux build with sanitizers"
build="$root/build/sanitize"
build_step "configuring $build" cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug \
  -DFORECAST_SANITIZE=ON >/dev/null
build_step "building $build" cmake --build "$build" -j"$jobs"
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$build" && ctest -j"$jobs" --output-on-failure --timeout 600)

echo "== https build with sanitizers: the TLS unit tests and end-to-end suites"
# Only what the https build adds: the TLS layer and the https runs against
# the fakes (an http build compiles neither), then the real library against a
# local TLS service and real proxies. The rest of the unit tests ran above.
https="$root/build/https"
build_step "configuring $https" cmake -S "$root" -B "$https" -DCMAKE_BUILD_TYPE=Debug \
  -DFORECAST_SANITIZE=ON -DFORECAST_SCHEME=https >/dev/null
build_step "building $https" cmake --build "$https" -j"$jobs" --target forecast unit_tests
(cd "$https" && ctest -j"$jobs" --output-on-failure --timeout 600 -R '^e2e\.tls\.|Tls|Https')

echo "== Memory limit on the release build"
release="$root/build/release"
build_step "configuring $release" cmake -S "$root" -B "$release" -DCMAKE_BUILD_TYPE=Release \
  -DFORECAST_TESTS=OFF >/dev/null
build_step "building $release" cmake --build "$release" -j"$jobs" --target forecast
host=$(service_host "$release")
FORECAST_BINARY="$release/src/forecast" FORECAST_HOST="$host" in_namespace "$host" \
  python3 "$root/tests/e2e/hardening_e2e.py" MemoryLimitTest

if [ "${FORECAST_FUZZ:-1}" = 1 ]; then
  echo "== Fuzz targets: regression inputs, then ${FORECAST_FUZZ_SECONDS:-10} s each"
  "$root/fuzz/run.sh" "${FORECAST_FUZZ_SECONDS:-10}"
fi

if [ "${FORECAST_WINDOWS:-1}" = 1 ]; then
  echo "== Windows build under Wine"
  "$root/tests/wine/run-tests.sh"
fi

if [ "${FORECAST_TARGETS:-1}" = 1 ]; then
  echo "== Other targets: static Linux, arm64 Linux, macOS, 32-bit Windows"
  "$root/tests/targets/run-tests.sh"
fi

if [ "${FORECAST_PACKAGE:-${FORECAST_WINDOWS:-1}}" = 1 ]; then
  echo "== Packages: made twice and compared, installed, run and removed"
  "$root/tests/package/run-tests.sh"
fi
