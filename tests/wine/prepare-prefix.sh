#!/bin/sh
# Creates the Wine prefix that the tests run in, once. A prefix that is
# already complete is left alone, so this is cheap to call before every run.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/env.sh"

marker="$WINEPREFIX/.forecast-prefix-ready"
if [ -f "$marker" ] && [ -f "$WINEPREFIX/system.reg" ]; then
  exit 0
fi

mkdir -p "$WINEPREFIX"
log="$WINEPREFIX/prepare.log"
if ! "$FORECAST_WINE" wineboot -i >"$log" 2>&1; then
  echo "prepare-prefix: wineboot failed; see $log" >&2
  exit 1
fi
# wineboot returns before the server has written the registry to disk.
"$FORECAST_WINESERVER" -w
touch "$marker"
