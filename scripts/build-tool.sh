#!/bin/sh
# The launcher of every compile and link that CMake's builds run
# (cmake/build-tool.cmake): runs the tool as given and passes its exit code
# on. A build system reports a tool that died by a signal like any failed
# command, as if the code did not compile; here the tool and the signal are
# named, on standard error and, for the build step that runs the build
# (build_step in scripts/lib.sh), as a line in the file $FORECAST_TOOL_DEATHS.
# GCC's driver outlives its compiler proper and names it and the signal in an
# "internal compiler error" message, which counts the same.
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib.sh"
tool=$(basename "$1")
errors=$(mktemp 2>/dev/null) || exec "$@"
"$@" 2>"$errors"
status=$?
cat "$errors" >&2
crash=
if signal=$(crash_signal "$status"); then
  crash="$tool died of signal $signal"
elif [ "$status" -ne 0 ]; then
  ice=$(sed -n 's/.*internal compiler error: \(.*\) signal terminated program \([^ ]*\).*/\2: \1/p' \
    "$errors" | sed -n '1p')
  if [ -n "$ice" ]; then crash="${ice%%:*} (run by $tool) died of ${ice#*: }"; fi
fi
rm -f "$errors"
if [ -n "$crash" ]; then
  echo "build-tool: $crash" >&2
  if [ -n "${FORECAST_TOOL_DEATHS:-}" ]; then echo "$crash" >>"$FORECAST_TOOL_DEATHS"; fi
fi
exit "$status"
