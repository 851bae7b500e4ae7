#!/usr/bin/env bash
# Cross-builds the Windows program with mingw-w64 and runs its tests under
# Wine: the unit tests and the Win32 backend tests through ctest, then the
# end-to-end tests in a terminal against the local forecast service.
#   FORECAST_WINE_ARCH=win32   the 32-bit program (i686) under 32-bit Wine,
#                              in build/windows-i686 (default: win64, the
#                              x86-64 program in build/windows-x86_64)
#   FORECAST_WIN32_BUILD=DIR   another build directory
#   FORECAST_WINE_E2E=0        skips the end-to-end tests
# Beside it, the program built for https (FORECAST_SCHEME=https, Schannel) in
# BUILD-https: its imports checked against the default program's, and its
# end-to-end tests against the local TLS service (tests/wine/wine_https_e2e.py).
# Needs root for the network namespace of the end-to-end tests.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$root/scripts/lib.sh"
export FORECAST_WINE_ARCH=${FORECAST_WINE_ARCH:-win64}
if [ "$FORECAST_WINE_ARCH" = win32 ]; then
  machine=i686
  build=${FORECAST_WIN32_BUILD:-$root/build/windows-i686}
else
  machine=x86_64
  build=${FORECAST_WIN32_BUILD:-$root/build/windows-x86_64}
fi
export FORECAST_WIN32_BUILD=$build

echo "-- Wine prefix"
"$here/prepare-prefix.sh"

echo "-- Cross build in $build"
first=()
if [ ! -f "$build/CMakeCache.txt" ]; then
  first=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-$machine.cmake")
  if command -v ninja >/dev/null 2>&1; then first+=(-G Ninja); fi
fi
build_step "configuring $build" cmake -S "$root" -B "$build" "${first[@]}" >/dev/null
jobs=$(build_jobs)
build_step "building $build" cmake --build "$build" -j"$jobs"

# One self-contained executable: it may import system DLLs only.
imports=$("$machine-w64-mingw32-objdump" -p "$build/src/forecast.exe" | sed -n 's/^\s*DLL Name: //p')
foreign=$(printf '%s\n' "$imports" |
  grep -viE '^(kernel32|user32|advapi32|msvcrt|ole32|oleaut32|ws2_32|shell32)\.dll$' || true)
if [ -n "$foreign" ]; then
  echo "forecast.exe needs DLLs that Windows does not have:" $foreign >&2
  exit 1
fi
echo "forecast.exe imports only:" $imports

# The https program: the same imports and Schannel's two, secur32 and
# crypt32, which every Windows has; nothing of TLS is shipped with it.
https_build=$build-https
echo "-- Cross build for https in $https_build"
first=()
if [ ! -f "$https_build/CMakeCache.txt" ]; then
  first=(-DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-$machine.cmake")
  if command -v ninja >/dev/null 2>&1; then first+=(-G Ninja); fi
fi
build_step "configuring $https_build" cmake -S "$root" -B "$https_build" "${first[@]}" \
  -DFORECAST_SCHEME=https -DFORECAST_TESTS=OFF >/dev/null
build_step "building $https_build" cmake --build "$https_build" -j"$(nproc)" --target forecast
https_imports=$("$machine-w64-mingw32-objdump" -p "$https_build/src/forecast.exe" | sed -n 's/^\s*DLL Name: //p')
https_beyond=$(printf '%s\n' "$https_imports" | grep -viE '^(secur32|crypt32)\.dll$' | sort -f)
if [ "$https_beyond" != "$(printf '%s\n' "$imports" | sort -f)" ] ||
  [ "$(printf '%s\n' "$https_imports" | grep -ciE '^(secur32|crypt32)\.dll$')" != 2 ]; then
  echo "the https forecast.exe should import what the http one does, and secur32 and crypt32:" \
    $https_imports >&2
  exit 1
fi
echo "https forecast.exe imports only:" $https_imports

# The one-minute time-out end to end runs beside the other tests, in a
# namespace (and Wine server) of its own, instead of adding its minute.
silent_pid=
send_pid=
https_silent_pid=
if [ "${FORECAST_WINE_E2E:-1}" = 1 ]; then
  echo "-- Time-out test under Wine, in the background"
  silent_log=$(mktemp)
  "$here/run-e2e.sh" WineSilentServiceTest >"$silent_log" 2>&1 &
  silent_pid=$!
  # So does the minute of a send that is never read, in a namespace of its
  # own too (its send buffer setting stays there).
  send_log=$(mktemp)
  "$here/run-e2e.sh" WineSendTimeoutTest >"$send_log" 2>&1 &
  send_pid=$!
  # And the https program's wait for a service silent in the handshake.
  https_silent_log=$(mktemp)
  FORECAST_WIN32_BUILD=$https_build FORECAST_WINE_E2E_SCRIPT="$here/wine_https_e2e.py" \
    "$here/run-e2e.sh" WineSilentHandshakeTest >"$https_silent_log" 2>&1 &
  https_silent_pid=$!
fi

status=0
echo "-- Unit and backend tests under Wine"
(cd "$build" && ctest -j"$jobs" --output-on-failure --timeout 600) || status=1

if [ "${FORECAST_WINE_E2E:-1}" = 1 ]; then
  echo "-- End-to-end tests under Wine"
  # Every suite but the two time-out ones, which run beside the others above.
  mapfile -t suites < <(e2e_suites "$here/wine_e2e.py" | grep -vx -e WineSilentServiceTest -e WineSendTimeoutTest)
  "$here/run-e2e.sh" "${suites[@]}" || status=1
  echo "-- End-to-end tests of the https program under Wine"
  mapfile -t suites < <(e2e_suites "$here/wine_https_e2e.py" | grep -vx WineSilentHandshakeTest)
  FORECAST_WIN32_BUILD=$https_build FORECAST_WINE_E2E_SCRIPT="$here/wine_https_e2e.py" \
    "$here/run-e2e.sh" "${suites[@]}" || status=1
  echo "-- Time-out tests under Wine"
  wait "$silent_pid" || status=1
  cat "$silent_log"
  rm -f "$silent_log"
  wait "$send_pid" || status=1
  cat "$send_log"
  rm -f "$send_log"
  wait "$https_silent_pid" || status=1
  cat "$https_silent_log"
  rm -f "$https_silent_log"
fi
exit "$status"
