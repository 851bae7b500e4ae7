#!/usr/bin/env bash
# Tests of what users get: the manual page, the packages (amd64 and arm64
# Debian packages and archives, 64- and 32-bit Windows zips) and their
# reproducibility, the Debian package installed and removed, the static and
# the arm64 programs run, and the Windows zips unpacked and run under Wine.
# Needs root (dpkg, network namespaces).
#
# The packages are made by scripts/package.sh in two fresh clones of this
# repository's HEAD, in two different folders, the second on a tmpfs; their
# files must be identical, and every archive must list its names sorted.
# The tests then use the first clone's packages.
#   FORECAST_PACKAGE_WORK=DIR   keeps the clones in DIR (default: a temporary
#                               folder, removed at the end)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$root/scripts/lib.sh"

# shellcheck source=report.sh
. "$here/report.sh"

if [ -n "${FORECAST_PACKAGE_WORK:-}" ]; then
  work=$FORECAST_PACKAGE_WORK
  rm -rf "$work"
  mkdir -p "$work"
else
  work=$(mktemp -d /tmp/forecast-package.XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi

echo "-- Manual page lint"
man_page="$root/doc/forecast.1"
groff_out=$(groff -man -ww -z "$man_page" 2>&1) || true
if [ -z "$groff_out" ]; then pass "groff -man -ww -z: no warnings"; else fail "groff: $groff_out"; fi
if mandoc_out=$(mandoc -Tlint -W all "$man_page" 2>&1) && [ -z "$mandoc_out" ]; then
  pass "mandoc -Tlint -W all: no messages"
else
  fail "mandoc: $mandoc_out"
fi

echo "-- Packaging twice, in two folders on two kinds of file system"
if [ -n "$(git -C "$root" status --porcelain --untracked-files=no)" ]; then
  echo "note: uncommitted changes are not packaged; the clones hold HEAD"
fi
# One zig cache for both clones: zig's C++ library for the static program is
# built once (what it holds does not depend on the folder).
export ZIG_GLOBAL_CACHE_DIR="${ZIG_GLOBAL_CACHE_DIR:-$root/build/zig-cache}"
# package_in CLONE: clones HEAD into CLONE and packages it there.
package_in() {
  git clone --quiet --no-hardlinks "$root" "$1"
  echo "scripts/package.sh in $1"
  (cd "$1" && scripts/package.sh >"$1.log" 2>&1) || {
    cat "$1.log" >&2
    echo "FAIL: scripts/package.sh in $1" >&2
    return 1
  }
}
first="$work/one/forecast"
package_in "$first" || exit 1
# The second on a tmpfs, in a mount namespace of its own that takes the
# mount away when it ends. A tmpfs lists a folder's entries newest first,
# where the disk's file system keeps another order, so an archive that takes
# the file system's order instead of sorting its names comes out different.
second="$work/second-folder/elsewhere/forecast-copy"
second_dist="$work/second-dist"
mkdir -p "$work/second-folder"
export -f package_in
root="$root" unshare --mount --propagation private bash -c '
  set -euo pipefail
  mount -t tmpfs -o size=4g forecast-package "$1"
  package_in "$2"
  cp -a "$2/dist" "$3"
  cp "$2.log" "$3.log"
' package-on-tmpfs "$work/second-folder" "$second" "$second_dist" || exit 1
version=$(cache_setting "$first/build/package/linux" CMAKE_PROJECT_VERSION)
host=$(service_host "$first/build/package/linux")
deb_name="forecast_${version}_amd64.deb"
tar_name="forecast-$version-linux-x86_64.tar.gz"
zip_name="forecast-$version-win64.zip"
arm64_deb_name="forecast_${version}_arm64.deb"
arm64_tar_name="forecast-$version-linux-arm64.tar.gz"
zip32_name="forecast-$version-win32.zip"
for name in "$deb_name" "$tar_name" "$zip_name" "$arm64_deb_name" "$arm64_tar_name" "$zip32_name" \
  SHA256SUMS; do
  one=$(sha256sum <"$first/dist/$name" | cut -d' ' -f1)
  two=$(sha256sum <"$second_dist/$name" | cut -d' ' -f1)
  printf '%9d %s %s\n%9d %s %s (made on a tmpfs in %s)\n' "$(stat -c %s "$first/dist/$name")" "$one" \
    "$first/dist/$name" "$(stat -c %s "$second_dist/$name")" "$two" "$second_dist/$name" "$second"
  if [ "$one" = "$two" ]; then pass "$name identical"; else fail "$name differs between the two runs"; fi
done
# The sums name every package, once each in sorted order, and match them.
listed=$(cut -d' ' -f3- "$first/dist/SHA256SUMS")
expected=$(printf '%s\n' "$deb_name" "$tar_name" "$zip_name" "$arm64_deb_name" "$arm64_tar_name" \
  "$zip32_name" | LC_ALL=C sort)
if [ "$listed" = "$expected" ]; then
  pass "SHA256SUMS names the six packages, sorted"
else
  fail "SHA256SUMS names: $(echo $listed)"
fi
if out=$(cd "$first/dist" && sha256sum -c --strict SHA256SUMS 2>&1); then
  pass "sha256sum -c SHA256SUMS"
else
  fail "sha256sum -c SHA256SUMS: $out"
fi
deb="$first/dist/$deb_name"
tarball="$first/dist/$tar_name"
zipfile="$first/dist/$zip_name"
arm64_deb="$first/dist/$arm64_deb_name"
arm64_tarball="$first/dist/$arm64_tar_name"
zip32file="$first/dist/$zip32_name"

# Names in an archive in sorted order: within each folder, its entries by
# name, byte for byte; the order of the file system underneath must not show.
# (The zip holds the two files in the order its command names them.)
sorted_within_folders() {
  python3 -c '
import sys
entries = [line.rstrip("\n").rstrip("/") for line in sys.stdin if line.strip()]
seen = {}
for entry in entries:
    parent, _, name = entry.rpartition("/")
    seen.setdefault(parent, []).append(name.encode())
unsorted = [parent for parent, names in seen.items() if names != sorted(names)]
sys.exit("unsorted in: " + ", ".join(p or "." for p in unsorted) if unsorted else 0)
'
}
for dist in "$first/dist" "$second_dist"; do
  for name in "$tar_name" "$arm64_tar_name"; do
    if out=$(tar -tzf "$dist/$name" | sorted_within_folders 2>&1); then
      pass "$dist/$name lists its names sorted"
    else
      fail "$dist/$name: $out"
    fi
  done
  for name in "$deb_name" "$arm64_deb_name"; do
    if out=$(dpkg-deb --fsys-tarfile "$dist/$name" | tar -t | sorted_within_folders 2>&1); then
      pass "$dist/$name lists its names sorted"
    else
      fail "$dist/$name: $out"
    fi
  done
done

echo "-- What each package holds"
expect_list() { # what, expected (sorted, one a line), actual
  if [ "$2" = "$3" ]; then
    pass "$1"
  else
    fail "$1: expected"$'\n'"$2"$'\n'"got"$'\n'"$3"
  fi
}
staging="$work/staging"
cmake --install "$first/build/package/linux" --prefix "$staging" >/dev/null
expect_list "cmake --install gives exactly its files" "$(printf '%s\n' bin/forecast \
  share/doc/forecast/CHANGELOG.md share/doc/forecast/README.md share/doc/forecast/copyright \
  share/man/man1/forecast.1)" \
  "$(cd "$staging" && find . ! -type d | sed 's#^\./##' | sort)"
tree_files=$(printf '%s\n' bin/forecast share/doc/forecast/CHANGELOG.md share/doc/forecast/README.md \
  share/doc/forecast/changelog.gz share/doc/forecast/copyright share/man/man1/forecast.1.gz)
for package in "$deb" "$arm64_deb"; do
  expect_list "$(basename "$package") holds the tree under /usr" "$(sed 's#^#usr/#' <<<"$tree_files")" \
    "$(dpkg-deb --fsys-tarfile "$package" | tar -t | grep -v '/$' | sed 's#^\./##' | sort)"
done
for archive in "$tarball" "$arm64_tarball"; do
  expect_list "$(basename "$archive") holds the same tree under forecast-$version/" \
    "$(sed "s#^#forecast-$version/#" <<<"$tree_files")" "$(tar -tzf "$archive" | grep -v '/$' | sort)"
done
for archive in "$zipfile" "$zip32file"; do
  expect_list "$(basename "$archive") holds forecast.exe and README.txt" \
    "$(printf '%s\n' README.txt forecast.exe)" "$(unzip -Z1 "$archive" | sort)"
done
deb_tree="$work/deb-tree"
arm64_tree="$work/arm64-tree"
mkdir -p "$deb_tree" "$arm64_tree"
dpkg-deb -x "$deb" "$deb_tree"
dpkg-deb -x "$arm64_deb" "$arm64_tree"
# The x86-64 archive carries the static program instead of the package's;
# the rest of its tree is the package's.
static_program="$work/forecast-static"
tar -xzOf "$tarball" "forecast-$version/bin/forecast" >"$static_program"
chmod 0755 "$static_program"
headers=$(readelf -hlW "$static_program" 2>&1)
if grep -q 'Machine: *Advanced Micro Devices X86-64' <<<"$headers" && ! grep -q INTERP <<<"$headers" &&
  ! readelf -dW "$static_program" | grep -q NEEDED; then
  pass "the x86-64 archive's program is statically linked (no INTERP, no NEEDED)"
else
  fail "the x86-64 archive's program is not a static x86-64 program"
fi
for file in share/doc/forecast/CHANGELOG.md share/doc/forecast/README.md share/doc/forecast/copyright \
  share/man/man1/forecast.1.gz; do
  if cmp -s "$deb_tree/usr/$file" <(tar -xzOf "$tarball" "forecast-$version/$file"); then
    pass "the x86-64 archive's $file is the package's"
  else
    fail "the x86-64 archive's $file differs from the package's"
  fi
done
if cmp -s "$arm64_tree/usr/bin/forecast" <(tar -xzOf "$arm64_tarball" "forecast-$version/bin/forecast"); then
  pass "the arm64 archive's program is the arm64 package's"
else
  fail "the arm64 archive's program differs from the arm64 package's"
fi
if readelf -hW "$arm64_tree/usr/bin/forecast" | grep -q 'Machine: *AArch64'; then
  pass "the arm64 package's program is an AArch64 program"
else
  fail "the arm64 package's program is no AArch64 program"
fi
if zcat "$deb_tree/usr/share/man/man1/forecast.1.gz" | cmp -s - "$root/doc/forecast.1"; then
  pass "the packaged manual page is doc/forecast.1"
else
  fail "the packaged manual page differs from doc/forecast.1"
fi
for package in "$deb" "$arm64_deb"; do
  control=$(dpkg-deb -f "$package")
  arch=$(dpkg-deb -f "$package" Architecture)
  for field in "Package: forecast" "Version: $version" "Section: net" \
    "Maintainer: Brivane Tools Team <tools@brivane.example>"; do
    if grep -qxF "$field" <<<"$control"; then pass "control ($arch): $field"; else fail "control ($arch) lacks $field"; fi
  done
  if grep -q '^Depends: .*libc6 (>= ' <<<"$control" && ! grep -q '^Depends: .*\(:\|-cross\)' <<<"$control"; then
    pass "control ($arch): $(grep '^Depends:' <<<"$control")"
  else
    fail "control ($arch): no computed dependencies, or cross package names: $(grep '^Depends:' <<<"$control")"
  fi
done
if [ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] && [ "$(dpkg-deb -f "$arm64_deb" Architecture)" = arm64 ]; then
  pass "control: Architecture amd64 and arm64"
else
  fail "control: wrong Architecture"
fi
readme="$work/README.txt"
unzip -p "$zipfile" README.txt >"$readme"
lines=$(wc -l <"$readme")
if [ "$lines" -gt 0 ] && [ "$(grep -c $'\r$' "$readme")" = "$lines" ] &&
  [ "$(tail -c 2 "$readme" | od -An -tx1 | tr -d ' ')" = 0d0a ]; then
  pass "README.txt has CR LF line ends ($lines lines)"
else
  fail "README.txt does not end every line in CR LF"
fi
for text in "forecast $version" "forecast 12345" " 57  Device I/O error" "255"; do
  if tr -d '\r' <"$readme" | grep -qF -- "$text"; then pass "README.txt: $text"; else fail "README.txt lacks: $text"; fi
done

echo "-- lintian"
# Tags left on purpose, each with its reason, go here (none so far).
accepted_tags=()
for package in "$deb" "$arm64_deb"; do
  lintian_out=$(lintian --pedantic --display-info --display-experimental "${accepted_tags[@]/#/--suppress-tags=}" "$package" 2>&1 |
    grep -v '^running with root privileges' || true)
  echo "$(basename "$package"): ${lintian_out:-(no tags)}"
  if grep -qE '^(E|W): ' <<<"$lintian_out"; then
    fail "lintian reports errors or warnings for $(basename "$package")"
  else
    pass "lintian $(basename "$package"): no errors or warnings"
  fi
done

echo "-- The .deb installed and removed"
"$here/installed-deb.sh" "$deb" "$host" || fail "the installed package"

echo "-- The archives' static x86-64 program and the arm64 package's program (qemu-user)"
for run in "$static_program" "$arm64_tree/usr/bin/forecast $root/tests/targets/qemu-aarch64.sh"; do
  read -r program launcher <<<"$run"
  if FORECAST_BINARY="$program" FORECAST_HOST="$host" FORECAST_LAUNCHER="${launcher:-}" \
    "$root/tests/service/forecast_namespace.sh" "$host" \
    python3 "$root/tests/e2e/forecast_e2e.py" ExchangeTest.test_successful_run_saves_the_exact_answer; then
    pass "$program 12345 saves the exact answer"
  else
    fail "$program 12345"
  fi
done

echo "-- The Windows zip under Wine"
"$here/windows-zip.sh" "$zipfile" "$host" "$version" || fail "the Windows zip"
echo "-- The 32-bit Windows zip under 32-bit Wine"
if /usr/lib/wine/wine --version >/dev/null 2>&1; then
  FORECAST_WINE_ARCH=win32 "$here/windows-zip.sh" "$zip32file" "$host" "$version" || fail "the 32-bit Windows zip"
else
  # 32-bit Wine is a 32-bit Linux program, which a kernel without 32-bit
  # support cannot start: only what can be read without running is checked.
  echo "NOTE: this kernel runs no 32-bit programs; the 32-bit zip's program is not run"
  exe32="$work/forecast32.exe"
  unzip -p "$zip32file" forecast.exe >"$exe32"
  check_windows_program "$exe32" i686
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures package test(s) failed" >&2
  exit 1
fi
echo "All package tests passed."
