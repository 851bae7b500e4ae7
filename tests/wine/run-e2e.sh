#!/bin/sh
# Runs the end-to-end tests against forecast.exe under Wine: the program in a
# tmux terminal, talking to the local forecast service inside a private
# network and mount namespace where the service host is the loopback address.
#
#   tests/wine/run-e2e.sh [TEST...]
#
# TEST names a test class or method of tests/wine/wine_e2e.py, which runs the
# tests of tests/e2e/forecast_e2e.py under Wine (for example WinePromptTest or
# WineExchangeTest.test_successful_run_saves_the_exact_answer); the default is
# every test, WineSilentServiceTest and WineSendTimeoutTest (which wait out the
# one-minute time-out) included.
# FORECAST_WIN32_BUILD names the cross build directory (default
# build/windows-x86_64). FORECAST_WINE_E2E_SCRIPT names another script of
# suites (default tests/wine/wine_e2e.py): wine_https_e2e.py for an https
# build.
# Needs root for the namespace.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$root/scripts/lib.sh"
build=${FORECAST_WIN32_BUILD:-$root/build/windows-x86_64}
binary="$build/src/forecast.exe"
if [ ! -f "$binary" ]; then
  echo "run-e2e: $binary not found; build the cross build first" >&2
  exit 2
fi

host=$(service_host "$build")

"$here/prepare-prefix.sh"

script=${FORECAST_WINE_E2E_SCRIPT:-$here/wine_e2e.py}
if [ "$#" -eq 0 ]; then
  set -- $(e2e_suites "$script")
fi

export FORECAST_BINARY="$binary"
export FORECAST_HOST="$host"
export FORECAST_LAUNCHER="$here/run.sh"

# Wine creates and connects sockets in its server process, so the server must
# live in the test's network namespace. Private server directories make the
# programs started here start a server of their own there, instead of using
# one that runs outside. Wine keeps its server directory under /tmp, named in
# the prefix's "wineserver" file (older versions: /tmp/.wine-UID).
in_namespace "$host" sh -c '
  set -eu
  . "$1/env.sh"
  shift
  server_dirs="/tmp/.wine-$(id -u)"
  if [ -f "$WINEPREFIX/wineserver" ]; then
    server_dirs="$server_dirs /tmp/$(cat "$WINEPREFIX/wineserver")"
  fi
  for dir in $server_dirs; do
    mkdir -p -m 0700 "$dir"
    mount -t tmpfs -o mode=0700 forecast-wine "$dir"
  done
  status=0
  python3 "$@" || status=$?
  # Let the server of this namespace write the registry and end by itself.
  "$FORECAST_WINESERVER" -w || true
  exit "$status"
' run-e2e "$here" "$script" "$@"
