#!/bin/sh
# Runs one Windows program under Wine in the test prefix, passing its
# arguments and its exit code through. ctest uses it as the emulator of the
# cross build.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
. "$here/env.sh"
"$here/prepare-prefix.sh"
exec "$FORECAST_WINE" "$@"
