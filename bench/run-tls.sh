#!/usr/bin/env bash
# Benchmarks the https program against curl over https and the TLS floor
# client (bench/tls_floor.cpp: the least a client can do on the same TLS
# library) on this machine: wall time, CPU time and peak resident size for
# answers of 64 KB and 10 MB from the local TLS service, whose test root is
# the trust store inside the benchmark's mount namespace. Prints one table.
# Needs root (a private network and mount namespace).
#
#   bench/run-tls.sh [--runs N] [--sizes 64K,10M]
#
# BENCH_TLS_BUILD (default build-bench-tls) is the build directory it uses;
# the program is built there for https in Release mode without the tests.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib.sh"
build=${BENCH_TLS_BUILD:-$root/build-bench-tls}
host=${FORECAST_HOST:-forecast.example.net}

FORECAST_WINDOWS=0 FORECAST_FUZZ=0 FORECAST_BENCH=1 "$root/scripts/install-deps.sh"

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DFORECAST_TESTS=OFF \
  -DFORECAST_HOST="$host" -DFORECAST_SCHEME=https >/dev/null
cmake --build "$build" -j2 --target forecast >/dev/null
c++ -std=c++20 -O2 -Wall -Wextra -Werror "$root/bench/measure.cpp" -o "$build/measure"
# Linked as the program is (src/CMakeLists.txt).
c++ -std=c++20 -O2 -Wall -Wextra -Werror "$root/bench/tls_floor.cpp" -o "$build/tls_floor" \
  -static-libstdc++ -static-libgcc -Wl,--as-needed -lssl -lcrypto

pki="$build/pki"
rm -rf "$pki"
mkdir -p "$pki"
python3 -c 'import sys; sys.path.insert(0, sys.argv[1]); import test_pki; test_pki.make(sys.argv[2], sys.argv[3])' \
  "$root/tests/service" "$pki" "$host"

echo "machine: $(nproc) cores, $(uname -sr), $(curl --version | head -1 | cut -d' ' -f1-2)," \
  "$(openssl version)"
# The test root is the system's store for the run alone; the caller's trust
# settings would send the tools elsewhere.
in_namespace "$host" env -u SSL_CERT_FILE -u SSL_CERT_DIR -u CURL_CA_BUNDLE sh -c '
  mount -t tmpfs -o mode=755 tmpfs /etc/ssl/certs
  cp "$1/root.pem" /etc/ssl/certs/ca-certificates.crt
  shift
  status=0
  python3 "$@" || status=$?
  umount /etc/ssl/certs
  exit $status' run-tls "$pki" "$root/bench/tls_bench.py" --binary "$build/src/forecast" \
  --measure "$build/measure" --floor "$build/tls_floor" --pki "$pki" --host "$host" "$@"
