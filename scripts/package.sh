#!/usr/bin/env bash
# Builds the release programs from this tree and writes the packages into
# dist/:
#   forecast_VERSION_amd64.deb              the Debian package
#   forecast-VERSION-linux-x86_64.tar.gz    the same files under forecast-VERSION/,
#                                           the program statically linked (musl)
#   forecast_VERSION_arm64.deb              the Debian package for arm64
#   forecast-VERSION-linux-arm64.tar.gz     its files under forecast-VERSION/
#   forecast-VERSION-win64.zip              forecast.exe and README.txt
#   forecast-VERSION-win32.zip              the same for 32-bit Windows
#   SHA256SUMS                              the packages' SHA-256 sums
# VERSION is the project version in CMakeLists.txt.
#
#   FORECAST_HOST=HOST   builds for another forecast service host
#   FORECAST_SCHEME=https  builds for a service that speaks https (the .deb then
#                        depends on libssl3; the static program holds OpenSSL)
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
if [ -n "${FORECAST_SCHEME:-}" ]; then host_setting+=(-DFORECAST_SCHEME="$FORECAST_SCHEME"); fi
scheme=${FORECAST_SCHEME:-http}
over=""
if [ "$scheme" = https ]; then over=" over https"; fi

work="$root/build/package"
dist="$root/dist"
rm -rf "$work"
mkdir -p "$work" "$dist"

# Configures the release build $1 of this tree, without the tests and for
# the chosen service host, with the further settings given after it, and
# builds the program there.
build_program() {
  local build=$1
  shift
  build_step "configuring $build" cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
    -DFORECAST_TESTS=OFF "${host_setting[@]}" "$@" >/dev/null
  build_step "building $build" cmake --build "$build" -j2 --target forecast
}

# Files in the archives: directories and programs 0755, everything else
# 0644, every time stamp the commit's.
normalize() {
  find "$1" -type d -exec chmod 0755 {} +
  find "$1" -type f -exec chmod 0644 {} +
  if [ "$#" -gt 1 ]; then chmod 0755 "${@:2}"; fi
  find "$1" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
}

# The Debian package of the program built in $1 for Debian architecture $2:
# $3 is that architecture's strip, and the rest are what dpkg-shlibdeps
# needs to find the target's libraries. Leaves the installed tree in
# $work/deb-$2 and prints the package's name.
make_deb() {
  local build=$1 deb_arch=$2 strip_tool=$3
  shift 3
  local deb_root="$work/deb-$deb_arch"
  cmake --install "$build" --prefix "$deb_root/usr" >/dev/null
  # What Debian's own packages leave out of a program: the symbols and the
  # compiler's notes.
  "$strip_tool" --strip-all --remove-section=.comment --remove-section=.note \
    "$deb_root/usr/bin/forecast"
  gzip -9n "$deb_root/usr/share/man/man1/forecast.1"
  local docdir="$deb_root/usr/share/doc/forecast"
  {
    echo "forecast ($version) unstable; urgency=medium"
    echo
    echo "  * Release $version."
    echo
    echo " -- $maintainer  $(date -u -R -d "@$SOURCE_DATE_EPOCH")"
  } | gzip -9n >"$docdir/changelog.gz"
  normalize "$deb_root" "$deb_root/usr/bin/forecast"

  # dpkg-shlibdeps wants a source package around the program. For another
  # architecture it finds the target's libraries in Debian's cross packages
  # (libc6-arm64-cross and the like), whose names and qualifiers it gives:
  # on the target they are the ordinary packages.
  local shlibs="$work/shlibs-$deb_arch"
  mkdir -p "$shlibs/debian"
  printf 'Source: forecast\n\nPackage: forecast\nArchitecture: %s\n' "$deb_arch" >"$shlibs/debian/control"
  local depends
  depends=$(cd "$shlibs" && DEB_HOST_ARCH=$deb_arch dpkg-shlibdeps -O "$@" "$deb_root/usr/bin/forecast" 2>/dev/null |
    sed -n 's/^shlibs:Depends=//p' | sed "s/:$deb_arch//g; s/-$deb_arch-cross//g")
  # Installed-Size the way dpkg-gencontrol counts it: KiB per file, rounded
  # up, and one per directory, independent of the file system underneath.
  local installed_size
  installed_size=$(cd "$deb_root" && find usr \( -type f -printf '%s\n' \) -o \( -type d -printf '1024\n' \) |
    awk '{ total += int(($1 + 1023) / 1024) } END { print total }')

  mkdir -p "$deb_root/DEBIAN"
  cat >"$deb_root/DEBIAN/control" <<CONTROL
Package: forecast
Version: $version
Architecture: $deb_arch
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
 This build fetches from the service host $host$over.
CONTROL
  (cd "$deb_root" && find usr -type f | sort | xargs md5sum) >"$deb_root/DEBIAN/md5sums"
  normalize "$deb_root/DEBIAN"
  local deb="$dist/forecast_${version}_$deb_arch.deb"
  rm -f "$deb"
  dpkg-deb --root-owner-group -Zxz --build "$deb_root" "$deb" >/dev/null
  made+=("$deb")
}

# The archive $2 of the tree forecast-VERSION/ made of the .deb's files under
# /usr, in $1, with the program $3 in bin/ (when given) instead of the .deb's.
make_tarball() {
  local deb_root=$1 tarball=$2 program=${3:-}
  local tar_root="$work/tar-$(basename "$tarball" .tar.gz)"
  local tree="forecast-$version"
  mkdir -p "$tar_root"
  cp -a "$deb_root/usr" "$tar_root/$tree"
  if [ -n "$program" ]; then
    cp "$program" "$tar_root/$tree/bin/forecast"
    normalize "$tar_root/$tree/bin" "$tar_root/$tree/bin/forecast"
  fi
  touch -h -d "@$SOURCE_DATE_EPOCH" "$tar_root/$tree"
  tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$SOURCE_DATE_EPOCH" \
    --format=gnu -C "$tar_root" -cf - "$tree" | gzip -9n >"$tarball"
  made+=("$tarball")
}

# The Windows zip $2 of what the cross build $1 installs.
make_zip() {
  local build=$1 zipfile=$2
  local win_root="$work/zip-$(basename "$zipfile" .zip)"
  cmake --install "$build" --prefix "$win_root" --strip >/dev/null
  normalize "$win_root" "$win_root/forecast.exe"
  rm -f "$zipfile"
  (cd "$win_root" && zip -X -D -9 -q "$zipfile" forecast.exe README.txt)
  made+=("$zipfile")
}

maintainer="Brivane Tools Team <tools@brivane.example>"
made=()
# Debian's hardening flags, without debugging information (the programs are
# stripped anyway), for the programs built with Debian's compilers.
hardening=(DEB_BUILD_MAINT_OPTIONS=hardening=+all)
cxxflags=$(env "${hardening[@]}" dpkg-buildflags --get CXXFLAGS | sed 's/\(^\| \)-g\( \|$\)/ /')
cppflags=$(env "${hardening[@]}" dpkg-buildflags --get CPPFLAGS)
ldflags=$(env "${hardening[@]}" dpkg-buildflags --get LDFLAGS)

echo "== Linux program (amd64)"
linux="$work/linux"
build_program "$linux" -DCMAKE_CXX_FLAGS="$cppflags $cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags"
version=$(cache_setting "$linux" CMAKE_PROJECT_VERSION)
host=$(service_host "$linux")
echo "version $version, service host $host, scheme $scheme"

echo "== Debian package (amd64)"
make_deb "$linux" amd64 strip

echo "== Static Linux program (x86-64, musl)"
# One statically linked program for the archive, which goes to Linux systems
# of any C library: musl and zig's C++ library, built with zig.
static="$work/static"
build_program "$static" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/zig-x86_64-linux-musl.cmake"
strip --strip-all --remove-section=.comment --remove-section=.note -o "$work/forecast-static" \
  "$static/src/forecast"

echo "== Linux archive (x86-64)"
make_tarball "$work/deb-amd64" "$dist/forecast-$version-linux-x86_64.tar.gz" "$work/forecast-static"

echo "== Linux program (arm64)"
arm64="$work/arm64"
build_program "$arm64" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" \
  -DCMAKE_CXX_FLAGS="$cppflags $cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags"

echo "== Debian package and archive (arm64)"
make_deb "$arm64" arm64 aarch64-linux-gnu-strip -l/usr/aarch64-linux-gnu/lib
make_tarball "$work/deb-arm64" "$dist/forecast-$version-linux-arm64.tar.gz"

for machine in x86_64 i686; do
  bits=64
  if [ "$machine" = i686 ]; then bits=32; fi
  echo "== Windows program ($machine)"
  win="$work/windows-$machine"
  build_program "$win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-$machine.cmake"
  make_zip "$win" "$dist/forecast-$version-win$bits.zip"
done

# The packages' checksums, in the packages' sorted names and with nothing
# else (no dates, no folders), so that the file is as reproducible as they
# are; `sha256sum -c SHA256SUMS` in dist/ checks a download.
(
  cd "$dist"
  for f in "${made[@]}"; do basename "$f"; done | LC_ALL=C sort | xargs sha256sum --
) >"$dist/SHA256SUMS.new"
mv "$dist/SHA256SUMS.new" "$dist/SHA256SUMS"
made+=("$dist/SHA256SUMS")

echo "== dist/"
for f in "${made[@]}"; do
  printf '%9d  %s  %s\n' "$(stat -c %s "$f")" "$(sha256sum "$f" | cut -d' ' -f1)" "$(basename "$f")"
done
