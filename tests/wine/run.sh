#!/bin/sh
# Runs one Windows program under Wine in the test prefix, passing its
# arguments and its exit code through.
#
#   run.sh [--detached] PROGRAM.exe [ARGUMENT...]
#
# On a terminal the program gets a console there and runs as the terminal's
# foreground job (see foreground.py); the end-to-end tests launch forecast.exe
# this way. With --detached it runs away from any terminal, with no console
# at all and no input: ctest starts the test programs so, so that a ctest run
# from a terminal does not hand that terminal to Wine.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/env.sh"
"$here/prepare-prefix.sh"

if [ "${1:-}" = --detached ]; then
  shift
  exec setsid --wait "$FORECAST_WINE" "$@" </dev/null
fi
if [ -t 0 ]; then
  exec python3 "$here/foreground.py" "$FORECAST_WINE" "$@"
fi
exec "$FORECAST_WINE" "$@"
