#!/usr/bin/env bash
# What a key costs at the prompt: the program against bash's `read -e` on a
# pseudo-terminal of its own, 80 x 24, in one run (bench/keys.py): bytes,
# system calls and writes per typed key, for a paste and for a Backspace
# across a row start, and a paste's last echo. Needs strace and bash; no
# network, no root. A few minutes.
#
#   bench/keys.sh [--before OLD_BINARY] [--keys N] [--paste N] [--rounds N]
#
# BENCH_BUILD (default build-bench) is the build directory it uses; the
# program is built there in Release mode without the tests, as bench/run.sh
# builds it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BENCH_BUILD:-$root/build-bench}
for tool in strace bash; do
  command -v "$tool" >/dev/null || { echo "bench/keys.sh: $tool not found" >&2; exit 1; }
done
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DFORECAST_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target forecast >/dev/null
python3 "$root/bench/keys.py" --binary "$build/src/forecast" "$@"
