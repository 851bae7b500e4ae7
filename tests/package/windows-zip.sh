#!/usr/bin/env bash
# Unpacks the Windows zip into an empty folder and runs its forecast.exe under
# Wine: one successful end-to-end run against the local forecast service, then
# its resources read back through the Windows version API (version numbers,
# texts, and the application manifest). Needs root for the network namespace.
#
#   windows-zip.sh forecast-VERSION-win64.zip SERVICE-HOST VERSION
#   FORECAST_WINE_ARCH=win32 windows-zip.sh forecast-VERSION-win32.zip ...
#                            the 32-bit zip, under 32-bit Wine
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
zipfile=$1
host=$2
version=$3

. "$root/scripts/lib.sh"
# shellcheck source=report.sh
. "$here/report.sh"

export FORECAST_WINE_ARCH=${FORECAST_WINE_ARCH:-win64}
if [ "$FORECAST_WINE_ARCH" = win32 ]; then
  machine=i686
else
  machine=x86_64
fi

work=$(mktemp -d /tmp/forecast-zip.XXXXXX)
trap 'rm -rf "$work"' EXIT

# tests/wine/run-e2e.sh runs the program of a cross build folder (src/ and
# the cache that names the service host): the unpacked zip stands in for it,
# with nothing from the build beside the program.
folder="$work/unpacked/src"
mkdir -p "$folder"
if [ -n "$(ls -A "$folder")" ]; then fail "the folder is not empty"; fi
unzip -q "$zipfile" -d "$folder"
printf 'FORECAST_HOST:STRING=%s\n' "$host" >"$work/unpacked/CMakeCache.txt"

if FORECAST_WIN32_BUILD="$work/unpacked" "$root/tests/wine/run-e2e.sh" \
  WineExchangeTest.test_successful_run_saves_the_exact_answer; then
  pass "the unpacked forecast.exe 12345 saves the exact answer under Wine"
else
  fail "the unpacked forecast.exe under Wine"
fi
left=$(cd "$folder" && ls -A | sort | tr '\n' ' ')
if [ "$left" = "README.txt forecast.exe " ]; then
  pass "the unpacked folder holds only what the zip brought"
else
  fail "the unpacked folder holds: $left"
fi

# Static: nothing but DLLs that every Windows has.
check_windows_program "$folder/forecast.exe" "$machine"

# The resources, read the way Windows reads them.
reader="$work/version_info.exe"
build_step "compiling $reader" "$machine-w64-mingw32-g++-posix" -std=c++20 -Wall -Wextra -Werror \
  -O2 -static -o "$reader" "$here/version_info.cpp" -lversion
info=$("$root/tests/wine/run.sh" --detached "$reader" "Z:$folder/forecast.exe" | tr -d '\r') ||
  fail "version_info: $info"
echo "$info" | sed -n '1,/^Manifest:/p' | sed '$d'
copyright=$(sed -n 's/^ *"\(Copyright (C) [^"]*\)",$/\1/p' "$root/src/fetcher/banner.h")
for row in "FixedFileVersion=$version.0" "FixedProductVersion=$version.0" "FileVersion=$version" \
  "ProductVersion=$version" "FileDescription=Brivane Forecast Grabber for Windows" \
  "OriginalFilename=forecast.exe" "LegalCopyright=$copyright"; do
  if grep -qxF "$row" <<<"$info"; then pass "version resource: $row"; else fail "version resource lacks $row"; fi
done
manifest=$(sed -n '/^Manifest:/,$p' <<<"$info")
for text in 'level="asInvoker"' 'uiAccess="false"' \
  'supportedOS Id="{e2011457-1546-43c5-a5fe-008deee3d3f0}"' \
  'supportedOS Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"' \
  'supportedOS Id="{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"' \
  'supportedOS Id="{1f676c76-80e1-4239-95bb-83d0f6d0da78}"' \
  'supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"'; do
  if grep -qF -- "$text" <<<"$manifest"; then pass "manifest: $text"; else fail "manifest lacks $text"; fi
done
if python3 -c 'import sys, xml.dom.minidom; xml.dom.minidom.parseString(sys.stdin.read().split("\n", 1)[1].strip())' <<<"$manifest"; then
  pass "manifest: well-formed XML"
else
  fail "manifest: not well-formed XML"
fi

[ "$failures" -eq 0 ]
