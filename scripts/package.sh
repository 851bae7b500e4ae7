#!/usr/bin/env bash
# Builds the release programs from this tree and writes the packages into
# dist/:
#   forecast_VERSION_amd64.deb              the Debian package
#   forecast-VERSION-linux-x86_64.tar.gz    the same files under forecast-VERSION/
#   forecast-VERSION-win64.zip              forecast.exe and README.txt
# VERSION is the project version in CMakeLists.txt.
#
#   FORECAST_HOST=HOST   builds for another forecast service host
#   SOURCE_DATE_EPOCH=N  the time stamp of every file (default: the last commit)
#
# Two runs on one commit give byte-identical packages, in whatever folder the
# tree lies: the time stamps come from the commit, the build folders are
# mapped out of the programs, and the archives hold sorted names, owner 0 and
# fixed modes. For that reason the tree must have no uncommitted changes
# (FORECAST_PACKAGE_DIRTY=1 packages them anyway, without that promise).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib.sh"
cd "$root"

export LC_ALL=C TZ=UTC
umask 022

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
  if [ -n "$(git status --porcelain --untracked-files=no)" ] &&
    [ "${FORECAST_PACKAGE_DIRTY:-0}" != 1 ]; then
    echo "package: the tree has uncommitted changes; commit them first" >&2
    exit 1
  fi
fi
export SOURCE_DATE_EPOCH

arch=$(dpkg --print-architecture)
if [ "$arch" != amd64 ]; then
  echo "package: builds the amd64 packages on amd64 only (this is $arch)" >&2
  exit 1
fi

host_setting=()
if [ -n "${FORECAST_HOST:-}" ]; then host_setting=(-DFORECAST_HOST="$FORECAST_HOST"); fi

work="$root/build/package"
dist="$root/dist"
rm -rf "$work"
mkdir -p "$work" "$dist"

# Files in the archives: directories and programs 0755, everything else
# 0644, every time stamp the commit's.
normalize() {
  find "$1" -type d -exec chmod 0755 {} +
  find "$1" -type f -exec chmod 0644 {} +
  if [ "$#" -gt 1 ]; then chmod 0755 "${@:2}"; fi
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

echo "== Linux program"
# Debian's hardening flags, without debugging information (the program is
# stripped anyway).
hardening=(DEB_BUILD_MAINT_OPTIONS=hardening=+all)
cxxflags=$(env "${hardening[@]}" dpkg-buildflags --get CXXFLAGS | sed 's/\(^\| \)-g\( \|$\)/ /')
cppflags=$(env "${hardening[@]}" dpkg-buildflags --get CPPFLAGS)
ldflags=$(env "${hardening[@]}" dpkg-buildflags --get LDFLAGS)
linux="$work/linux"
cmake -S "$root" -B "$linux" -DCMAKE_BUILD_TYPE=Release -DFORECAST_TESTS=OFF "${host_setting[@]}" \
  -DCMAKE_CXX_FLAGS="$cppflags $cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" >/dev/null
cmake --build "$linux" -j2 --target forecast
version=$(cache_setting "$linux" CMAKE_PROJECT_VERSION)
host=$(service_host "$linux")
echo "version $version, service host $host"

echo "== Debian package"
deb_root="$work/deb"
cmake --install "$linux" --prefix "$deb_root/usr" --strip >/dev/null
docdir="$deb_root/usr/share/doc/forecast"
# What Debian's own packages leave out of a program: the compiler's notes.
strip --remove-section=.comment --remove-section=.note "$deb_root/usr/bin/forecast"
gzip -9n "$deb_root/usr/share/man/man1/forecast.1"
maintainer="Brivane Tools Team <tools@brivane.example>"
{
  echo "forecast ($version) unstable; urgency=medium"
  echo
  echo "  * Release $version."
  echo
  echo " -- $maintainer  $(date -u -R -d "@$SOURCE_DATE_EPOCH")"
} | gzip -9n >"$docdir/changelog.gz"
normalize "$deb_root" "$deb_root/usr/bin/forecast"

# dpkg-shlibdeps wants a source package around the program.
mkdir -p "$work/shlibs/debian"
printf 'Source: forecast\n\nPackage: forecast\nArchitecture: amd64\n' >"$work/shlibs/debian/control"
depends=$(cd "$work/shlibs" && dpkg-shlibdeps -O "$deb_root/usr/bin/forecast" |
  sed -n 's/^shlibs:Depends=//p')
# Installed-Size the way dpkg-gencontrol counts it: KiB per file, rounded
# up, and one per directory, independent of the file system underneath.
installed_size=$(cd "$deb_root" && find usr \( -type f -printf '%s\n' \) -o \( -type d -printf '1024\n' \) |
  awk '{ total += int(($1 + 1023) / 1024) } END { print total }')

mkdir -p "$deb_root/DEBIAN"
cat >"$deb_root/DEBIAN/control" <<CONTROL
Package: forecast
Version: $version
Architecture: amd64
Maintainer: $maintainer
Installed-Size: $installed_size
Depends: $depends
Section: net
Priority: optional
Description: fetch the weather forecast page for one ZIP code
 forecast is a small console program that fetches the weather forecast page
 for one ZIP code from a forecast web service over one plain HTTP/1.0
 connection and saves the answer, byte for byte, as ZIP.html in the current
 directory. It takes the ZIP code from its command line or asks for it at a
 prompt, shows each step of the exchange in the terminal and reports the
 first error of the run in its exit status.
 .
 This build fetches from the service host $host.
CONTROL
(cd "$deb_root" && find usr -type f | sort | xargs md5sum) >"$deb_root/DEBIAN/md5sums"
normalize "$deb_root/DEBIAN"
deb="$dist/forecast_${version}_amd64.deb"
rm -f "$deb"
dpkg-deb --root-owner-group -Zxz --build "$deb_root" "$deb" >/dev/null

echo "== Linux archive"
tree="forecast-$version"
mkdir -p "$work/tar"
cp -a "$deb_root/usr" "$work/tar/$tree"
touch -h -d "@$SOURCE_DATE_EPOCH" "$work/tar/$tree"
tarball="$dist/forecast-$version-linux-x86_64.tar.gz"
tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
  --format=gnu -C "$work/tar" -cf - "$tree" | gzip -9n >"$tarball"

echo "== Windows program"
win64="$work/win64"
cmake -S "$root" -B "$win64" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DFORECAST_TESTS=OFF "${host_setting[@]}" >/dev/null
cmake --build "$win64" -j2 --target forecast

echo "== Windows archive"
win_root="$work/zip"
cmake --install "$win64" --prefix "$win_root" --strip >/dev/null
normalize "$win_root" "$win_root/forecast.exe"
zipfile="$dist/forecast-$version-win64.zip"
rm -f "$zipfile"
(cd "$win_root" && zip -X -D -9 -q "$zipfile" forecast.exe README.txt)

echo "== dist/"
(cd "$dist" && for f in "$(basename "$deb")" "$(basename "$tarball")" "$(basename "$zipfile")"; do
  printf '%9d  %s  %s\n' "$(stat -c %s "$f")" "$(sha256sum "$f" | cut -d' ' -f1)" "$f"
done)
