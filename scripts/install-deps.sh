#!/usr/bin/env bash
# Installs what building, testing and the demo need and the machine lacks
# (Debian packages). Runs as root; with sudo when not root.
set -euo pipefail

# command-or-file  package
needs=(
  "g++ g++"
  "prlimit util-linux"
  "curl curl"
  "cmake cmake"
  "/usr/include/gtest/gtest.h libgtest-dev"
  "/usr/src/googletest/CMakeLists.txt googletest"
  "tmux tmux"
  "python3 python3"
  "ip iproute2"
  "unshare util-linux"
  "setsid util-linux"
  "/etc/services netbase"
  "clang-format clang-format"
)
# The packages hold the Windows program too, so packaging follows the Windows
# build unless FORECAST_PACKAGE says otherwise.
package=${FORECAST_PACKAGE:-${FORECAST_WINDOWS:-1}}
if [ "${FORECAST_WINDOWS:-1}" = 1 ] || [ "$package" = 1 ]; then
  needs+=("x86_64-w64-mingw32-g++-posix g++-mingw-w64-x86-64" "/usr/lib/wine/wine64 wine64")
fi
if [ "$package" = 1 ]; then
  needs+=(
    "git git"
    "dpkg-shlibdeps dpkg-dev"
    "dpkg-buildflags dpkg-dev"
    "zip zip"
    "unzip unzip"
    "lintian lintian"
    "mandoc mandoc"
    "groff groff-base"
    "man man-db"
  )
fi
# The benchmark's rivals.
if [ "${FORECAST_BENCH:-0}" = 1 ]; then
  needs+=("wget wget")
fi
if [ "${FORECAST_FUZZ:-1}" = 1 ]; then
  needs+=("clang++ clang")
  fuzzer_runtime=$(ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a 2>/dev/null | head -n 1)
  needs+=("${fuzzer_runtime:-/nonexistent/libclang_rt.fuzzer} libclang-rt-14-dev")
fi

missing=()
for entry in "${needs[@]}"; do
  read -r what package <<<"$entry"
  if [[ $what == /* ]]; then
    [ -e "$what" ] && continue
  else
    command -v "$what" >/dev/null 2>&1 && continue
  fi
  missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" = 0 ] || sudo=sudo
  echo "Installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
