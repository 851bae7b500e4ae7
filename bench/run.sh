#!/usr/bin/env bash
# Benchmarks the forecast program against curl, wget and the floor clients
# (bench/floor.cpp: the least a client can do while holding the whole answer
# and writing it once, in a doubling buffer and in a huge-page mapping grown
# with mremap) on this machine: wall time and peak resident size for
# answers of 64 KB, 10 MB and 500 MB from the local service, and the CPU time
# used while it waits at its prompt. Prints one table. Needs root (a private network namespace), about 1.5 GB of free
# disk space under /tmp and a few minutes.
#
#   bench/run.sh [--runs N] [--sizes 64K,10M,500M] [--idle-seconds S]
#                [--tools forecast,curl,wget,floor,mapped] [--before OLD_BINARY]
#                [--memory fresh|settled|as-left] [--settle-seconds S]
#   bench/run.sh --addresses [--runs N] [--bound S] [--before OLD_BINARY]
#                (what a silent first address costs: bench/addresses.py)
#
# BENCH_BUILD (default build-bench) is the build directory it uses; the
# program is built there in Release mode without the tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib.sh"
build=${BENCH_BUILD:-$root/build-bench}
host=${FORECAST_HOST:-forecast.example.net}

FORECAST_WINDOWS=0 FORECAST_FUZZ=0 FORECAST_BENCH=1 "$root/scripts/install-deps.sh"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DFORECAST_TESTS=OFF \
  -DFORECAST_HOST="$host" >/dev/null
cmake --build "$build" -j2 --target forecast >/dev/null
c++ -std=c++20 -O2 -Wall -Wextra -Werror "$root/bench/measure.cpp" -o "$build/measure"
# Linked as the program is (src/CMakeLists.txt), so that start-up compares
# the work each does, not how each binds the C++ runtime.
c++ -std=c++20 -O2 -Wall -Wextra -Werror "$root/bench/floor.cpp" -o "$build/floor" \
  -static-libstdc++ -static-libgcc -Wl,--as-needed

if [ "${1:-}" = --addresses ]; then
  shift
  echo "machine: $(nproc) cores, $(uname -sr), $(curl --version | head -1 | cut -d' ' -f1-2)"
  exec "$root/tests/service/forecast_namespace.sh" "$host" \
    python3 "$root/bench/addresses.py" --binary "$build/src/forecast" --measure "$build/measure" \
    --host "$host" "$@"
fi
echo "machine: $(nproc) cores, $(uname -sr), $(curl --version | head -1 | cut -d' ' -f1-2)," \
  "$(wget --version | head -1 | cut -d' ' -f1-3)"
in_namespace "$host" \
  python3 "$root/bench/bench.py" --binary "$build/src/forecast" --measure "$build/measure" \
  --floor "$build/floor" --host "$host" "$@"
