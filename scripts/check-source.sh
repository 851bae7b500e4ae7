#!/usr/bin/env bash
# House rules that the compiler does not check: no banned C string calls
# anywhere, no operating-system conditionals outside src/platform/, and every
# source formatted with clang-format.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
status=0
files=$(git ls-files -co --exclude-standard -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'fuzz/*.cpp' 'fuzz/*.h' 2>/dev/null || true)
[ -n "$files" ] || files=$(find src tests fuzz -name '*.cpp' -o -name '*.h' 2>/dev/null)

banned=$(grep -nE '\b(sprintf|vsprintf|strcpy|strcat|gets)\s*\(' $files || true)
if [ -n "$banned" ]; then
  echo "Banned calls (use bounded forms):"
  echo "$banned"
  status=1
fi

os_words='_WIN32|_WIN64|__linux__|__APPLE__|__unix__|__MINGW32__|__CYGWIN__|__FreeBSD__'
outside=$(grep -nE "^\s*#\s*(if|ifdef|ifndef|elif).*($os_words)" $(printf '%s\n' $files | grep -v '^src/platform/') || true)
if [ -n "$outside" ]; then
  echo "Operating-system conditionals outside src/platform/:"
  echo "$outside"
  status=1
fi
if command -v clang-format >/dev/null 2>&1; then
  unformatted=$(for f in $files; do
    clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || echo "$f"
  done)
  if [ -n "$unformatted" ]; then
    echo "Not formatted with clang-format (run clang-format -i):"
    echo "$unformatted"
    status=1
  fi
else
  echo "clang-format not found: the format check was skipped" >&2
fi
exit $status
