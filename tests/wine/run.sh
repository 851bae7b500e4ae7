#!/bin/sh
# Runs one Windows program under Wine in the test prefix, passing its
# arguments and its exit code through. ctest uses it as the emulator of the
# cross build, and the end-to-end tests as the launcher of forecast.exe.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/env.sh"
"$here/prepare-prefix.sh"

if [ -t 0 ]; then
  # On a terminal: as its foreground job, so that Ctrl+C goes to the
  # program alone (see foreground.py).
  exec python3 "$here/foreground.py" "$FORECAST_WINE" "$@"
fi
exec "$FORECAST_WINE" "$@"
