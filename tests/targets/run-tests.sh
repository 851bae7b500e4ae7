#!/usr/bin/env bash
# Builds the program for the targets beside the main Linux and 64-bit Windows
# ones and tests each as far as this machine can run it:
#
#   static   x86-64 Linux, statically linked with musl (zig c++): the
#            end-to-end tests against it, the look-ups of name and port
#            included; then the https program and its TLS suites
#   arm64    arm64 Linux (g++-aarch64-linux-gnu): unit and integration tests
#            under qemu-user, then end-to-end tests against the program;
#            then the https program and its TLS suites
#   macos    x86_64-macos and aarch64-macos (zig c++): built and linked only
#   win32    32-bit Windows (i686 mingw-w64): unit and backend tests and the
#            end-to-end tests under 32-bit Wine, those of the https program
#            too
#
#   tests/targets/run-tests.sh [TARGET...]     (default: all four)
#
# Cross builds are made without sanitizers, in build/TARGET. The zig builds
# share one cache (build/zig-cache), so zig's C++ library is built once per
# target and run. Needs root for the network namespaces.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$root/scripts/lib.sh"
export ZIG_GLOBAL_CACHE_DIR="${ZIG_GLOBAL_CACHE_DIR:-$root/build/zig-cache}"
jobs=$(build_jobs)

generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi

# Configures and builds build/$1 with the toolchain file $2 and the settings
# that follow.
build() {
  local dir="$root/build/$1" toolchain=$2
  shift 2
  local first=()
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    first=("${generator[@]}" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain")
  fi
  build_step "configuring $dir" cmake -S "$root" -B "$dir" "${first[@]}" "$@" >/dev/null
  build_step "building $dir" cmake --build "$dir" -j"$jobs"
}

host_of() { sed -n 's/^FORECAST_HOST:STRING=//p' "$1/CMakeCache.txt"; }

# The end-to-end suites that every Linux program passes, against the program
# $1 (started through the launcher $2, if any): the prompt, the exchange, the
# run without a terminal, the look-ups of name and port, and every address
# of the name.
e2e() {
  local binary=$1 launcher=${2:-} host
  host=$(host_of "$(dirname "$binary")/..")
  FORECAST_BINARY="$binary" FORECAST_HOST="$host" FORECAST_LAUNCHER="$launcher" \
    "$root/tests/service/forecast_namespace.sh" "$host" sh -c '
      python3 "$0/forecast_e2e.py" PromptTest ExchangeTest NoTerminalTest &&
      python3 "$0/lookup_e2e.py" LookupTest &&
      python3 "$0/addresses_e2e.py" AddressesTest' "$root/tests/e2e"
}

# The https program's end-to-end suites against $1 (started through the
# launcher $2, if any): the exchange, every certificate and every end of the
# answer, the trust store's places, a tunnel through tinyproxy. The minute of
# the silent handshake is waited for once, by scripts/test.sh.
tls_e2e() {
  local binary=$1 launcher=${2:-} host
  host=$(host_of "$(dirname "$binary")/..")
  FORECAST_BINARY="$binary" FORECAST_HOST="$host" FORECAST_LAUNCHER="$launcher" \
    "$root/tests/service/forecast_namespace.sh" "$host" python3 "$root/tests/e2e/https/tls_e2e.py" \
    HttpsExchangeTest CertificateTest AnswerEndTest TrustStoreTest TinyproxyTunnelTest
}

# No program interpreter and no shared libraries in the program $1: it runs
# on any x86-64 Linux, whatever C library it has.
check_static() {
  if readelf -lW "$1" | grep -q 'INTERP' || readelf -dW "$1" | grep -q NEEDED; then
    echo "$1 is not statically linked:" >&2
    readelf -lW -dW "$1" >&2
    return 1
  fi
  echo "statically linked: no INTERP, no NEEDED"
}

static() {
  echo "-- Static x86-64 Linux program (musl, zig c++)"
  build static zig-x86_64-linux-musl.cmake -DCMAKE_BUILD_TYPE=Release -DFORECAST_TESTS=OFF
  local program="$root/build/static/src/forecast"
  check_static "$program"
  e2e "$program"
  static_https
}

# The static https program: Debian's static OpenSSL with stand-ins for its
# glibc-only calls (cmake/openssl.cmake). Its built-in trust store path is
# Debian's; the suites find the bundle at other distributions' paths too.
static_https() {
  echo "-- Static x86-64 Linux https program (musl, zig c++, static OpenSSL)"
  build static-https zig-x86_64-linux-musl.cmake -DCMAKE_BUILD_TYPE=Release -DFORECAST_TESTS=OFF \
    -DFORECAST_SCHEME=https
  local program="$root/build/static-https/src/forecast"
  check_static "$program"
  tls_e2e "$program"
}

arm64() {
  echo "-- arm64 Linux program and tests (g++-aarch64-linux-gnu, qemu-user)"
  # Without optimization: the fastest to build, and the tests run it the
  # same under the emulator.
  build arm64 aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Debug
  file "$root/build/arm64/src/forecast"
  # The end-to-end tests are run below, through the emulator.
  (cd "$root/build/arm64" && ctest -j"$jobs" --output-on-failure --timeout 600 -E '^e2e')
  e2e "$root/build/arm64/src/forecast" "$here/qemu-aarch64.sh"
  echo "-- arm64 Linux https program (libssl-dev:arm64), under qemu-user"
  build arm64-https aarch64-linux-gnu.cmake -DCMAKE_BUILD_TYPE=Release -DFORECAST_TESTS=OFF \
    -DFORECAST_SCHEME=https
  local program="$root/build/arm64-https/src/forecast"
  file "$program"
  # The arm64 OpenSSL, not this machine's.
  readelf -dW "$program" | grep -q 'NEEDED.*libssl\.so\.3'
  tls_e2e "$program" "$here/qemu-aarch64.sh"
}

macos() {
  local machine
  for machine in x86_64 aarch64; do
    echo "-- macOS program for $machine (zig c++): build and link"
    build "macos-$machine" "zig-$machine-macos.cmake" -DCMAKE_BUILD_TYPE=Release -DFORECAST_TESTS=OFF
    file "$root/build/macos-$machine/src/forecast"
  done
  # What macOS lacks, tested here: the backend built as if this system had
  # no O_PATH and no real-time signals, and its file tests run.
  echo "-- The POSIX backend without O_PATH and real-time signals, here"
  local dir="$root/build/portable"
  build_step "configuring $dir" cmake -S "$root" -B "$dir" "${generator[@]}" \
    -DCMAKE_BUILD_TYPE=Debug -DHAVE_O_PATH=OFF -DHAVE_SIGRTMIN=OFF >/dev/null
  build_step "building $dir" cmake --build "$dir" -j"$jobs" --target integration_tests
  "$dir/tests/integration_tests" --gtest_filter='PosixFilesTest.*:PosixFilesFolderTest.*'
}

win32() {
  echo "-- 32-bit Windows program and tests (i686 mingw-w64, 32-bit Wine)"
  # 32-bit Wine is a 32-bit Linux program: a kernel without 32-bit support
  # (no IA32 emulation) cannot start it. There the program and its tests are
  # built and checked, but not run.
  if /usr/lib/wine/wine --version >/dev/null 2>&1; then
    FORECAST_WINE_ARCH=win32 FORECAST_WIN32_BUILD="$root/build/windows-i686" "$root/tests/wine/run-tests.sh"
    return
  fi
  echo "NOTE: this kernel runs no 32-bit programs, so 32-bit Wine cannot start here;"
  echo "NOTE: the 32-bit programs are built and checked, their tests are not run."
  build windows-i686 mingw-w64-i686.cmake
  # And the program built for https, as the Wine run builds it.
  build windows-i686-https mingw-w64-i686.cmake -DFORECAST_SCHEME=https -DFORECAST_TESTS=OFF
  local program
  for program in windows-i686/src/forecast.exe windows-i686/tests/unit_tests.exe \
    windows-i686/tests/unit_win32/win32_tests.exe windows-i686-https/src/forecast.exe; do
    if ! i686-w64-mingw32-objdump -f "$root/build/$program" | grep -q 'file format pei-i386$'; then
      echo "$program is no 32-bit Windows program" >&2
      return 1
    fi
  done
  echo "forecast.exe (http and https) and its test programs are 32-bit Windows programs (pei-i386)"
}

if [ "$#" -eq 0 ]; then set -- static arm64 macos win32; fi
for target in "$@"; do
  start=$SECONDS
  "$target"
  echo "-- $target: $((SECONDS - start)) s"
done
