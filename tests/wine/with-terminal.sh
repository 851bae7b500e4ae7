#!/bin/sh
# Runs a Windows program under Wine on a pseudo-terminal of its own. Wine
# attaches a console to a program only when it starts on a terminal, so this
# is how tests that need a real console get one without a display.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
"$here/prepare-prefix.sh"
command=$(printf '%s' "$here/run.sh")
for argument in "$@"; do
  command="$command '$(printf '%s' "$argument" | sed "s/'/'\\\\''/g")'"
done
# script copies the program's terminal output (console escapes included) to
# our standard output and returns the program's exit code.
exec script --quiet --return --command "$command" /dev/null </dev/null
