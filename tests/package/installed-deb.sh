#!/usr/bin/env bash
# Installs the Debian package with dpkg, checks that the program and its
# manual page are where users look, runs the installed program end to end
# against the local forecast service, and removes the package again: nothing
# that it installed may be left. Needs root.
#
#   installed-deb.sh PACKAGE.deb SERVICE-HOST
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$root/scripts/lib.sh"
deb=$1
host=$2

# shellcheck source=report.sh
. "$here/report.sh"

# Every file and folder of the package, as absolute paths.
mapfile -t paths < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed 's#^\./#/#; s#/$##' | grep -v '^\.\?$')

# Slim container images tell dpkg to skip manual pages and documents; this
# test is about what the package installs, so it asks for ours explicitly.
dpkg -i --path-include='/usr/share/man/man1/forecast.1.gz' --path-include='/usr/share/doc/forecast/*' \
  "$deb" >/dev/null
# Whatever fails below, the machine is left without the package.
trap 'dpkg -r forecast >/dev/null 2>&1 || true' EXIT

where=$(command -v forecast || true)
if [ "$where" = /usr/bin/forecast ]; then pass "command -v forecast: $where"; else fail "command -v forecast: '$where'"; fi
page=$(man -w forecast 2>&1 || true)
if [ "$page" = /usr/share/man/man1/forecast.1.gz ]; then pass "man -w forecast: $page"; else fail "man -w forecast: '$page'"; fi
if man_out=$(MANWIDTH=80 man forecast 2>&1) && grep -q "fetch the weather forecast page" <<<"$man_out"; then
  pass "man forecast shows the page"
else
  fail "man forecast: $man_out"
fi

# The manual's NOTES point to the changelog for the list of departures: it
# must be where they say.
changelog=/usr/share/doc/forecast/CHANGELOG.md
if grep -qF "$changelog" <<<"$man_out" && cmp -s "$changelog" "$root/CHANGELOG.md"; then
  pass "the changelog that the manual names is installed: $changelog"
else
  fail "the manual names $changelog, which the package does not install as CHANGELOG.md"
fi

# The end-to-end test of a successful run, with the installed program.
if FORECAST_BINARY="$where" FORECAST_HOST="$host" in_namespace "$host" \
  python3 "$root/tests/e2e/forecast_e2e.py" ExchangeTest.test_successful_run_saves_the_exact_answer; then
  pass "the installed forecast 12345 saves the exact answer"
else
  fail "the installed forecast 12345"
fi

dpkg -r forecast >/dev/null
trap - EXIT
status=$(dpkg-query -W -f='${db:Status-Status}' forecast 2>/dev/null || true)
if [ -z "$status" ] || [ "$status" = not-installed ]; then
  pass "dpkg -r forecast: the package is gone"
else
  fail "dpkg -r forecast: status '$status'"
fi
left=()
for path in "${paths[@]}"; do
  [ -e "$path" ] || [ -L "$path" ] || continue
  # Folders that other packages share stay, as long as they are not ours alone.
  if [ -d "$path" ] && [ ! -L "$path" ] && dpkg -S "$path" >/dev/null 2>&1; then continue; fi
  left+=("$path")
done
if [ "${#left[@]}" -eq 0 ]; then
  pass "dpkg -r forecast leaves none of its ${#paths[@]} paths"
else
  fail "left after dpkg -r forecast: ${left[*]}"
fi

[ "$failures" -eq 0 ]
