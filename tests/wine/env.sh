# Sourced by the Wine helper scripts: one place for the prefix, the loader and
# the quiet settings, so that every script runs the program the same way.

# FORECAST_WINE_ARCH=win32 runs 32-bit programs: the 32-bit loader (Debian
# package wine32:i386) in a 32-bit prefix of its own.
FORECAST_WINE_ARCH=${FORECAST_WINE_ARCH:-win64}
export FORECAST_WINE_ARCH
prefix_suffix=
if [ "$FORECAST_WINE_ARCH" = win32 ]; then
  prefix_suffix=32
  export WINEARCH=win32
fi
# A fixed prefix of our own, kept apart from any prefix the user has.
# CI may run without HOME; the prefix then lives under the temporary folder.
export WINEPREFIX="${FORECAST_WINEPREFIX:-${HOME:-${TMPDIR:-/tmp}}/.wine-forecast$prefix_suffix}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installers and no desktop menu entries: the tests need none.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree=;mshtml=;winemenubuilder.exe=d}"
# The tests run without a display; Wine then falls back to its null driver.
unset DISPLAY WAYLAND_DISPLAY

# The 64-bit loader directly: the packaged wrapper only adds a hint about the
# missing 32-bit loader, which our 64-bit programs do not need.
if [ -z "${FORECAST_WINE:-}" ] && [ "$FORECAST_WINE_ARCH" = win32 ]; then
  if [ -x /usr/lib/wine/wine ]; then
    FORECAST_WINE=/usr/lib/wine/wine
  else
    FORECAST_WINE=$(command -v wine)
  fi
fi
if [ -z "${FORECAST_WINE:-}" ]; then
  if [ -x /usr/lib/wine/wine64 ]; then
    FORECAST_WINE=/usr/lib/wine/wine64
  elif command -v wine64 >/dev/null 2>&1; then
    FORECAST_WINE=$(command -v wine64)
  else
    FORECAST_WINE=$(command -v wine)
  fi
fi
export FORECAST_WINE
export WINELOADER="${WINELOADER:-$FORECAST_WINE}"

if [ -z "${FORECAST_WINESERVER:-}" ]; then
  if [ -x /usr/lib/wine/wineserver ]; then
    FORECAST_WINESERVER=/usr/lib/wine/wineserver
  else
    FORECAST_WINESERVER=$(command -v wineserver64 || command -v wineserver)
  fi
fi
export FORECAST_WINESERVER
