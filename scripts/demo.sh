#!/usr/bin/env bash
# Builds the program and runs `forecast 12345` in this terminal against a
# local forecast service, in a private network namespace where the service
# host is the loopback address. Leaves 12345.html in the current directory.
# Needs root for the namespace.
#   JOBS=N   builds with N compiles at once (default: one per core)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib.sh"
jobs=$(build_jobs)
"$root/scripts/install-deps.sh" demo

build="$root/build/release"
build_step "configuring $build" cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DFORECAST_TESTS=OFF >/dev/null
build_step "building $build" cmake --build "$build" -j"$jobs" --target forecast >/dev/null
host=$(service_host "$build")

in_namespace "$host" bash -c '
  set -euo pipefail
  ready=$(mktemp -u)
  python3 "$1/tests/service/forecast_service.py" --mode answer --size 23456 --ready "$ready" &
  service=$!
  trap "kill $service 2>/dev/null; rm -f $ready" EXIT
  while [ ! -e "$ready" ]; do sleep 0.05; done
  status=0
  "$2" 12345 || status=$?
  exit "$status"
' demo "$root" "$build/src/forecast"
