#!/usr/bin/env bash
# Runs a command inside a private network and mount namespace in which the
# forecast service host resolves to the loopback address, so that the real,
# unmodified program reaches a local service. Needs root (or user namespaces).
#
#   forecast_namespace.sh HOST COMMAND [ARGS...]
#
# Inside, the loopback interface is up and /etc/hosts names HOST; nothing else
# is reachable, so the proxy variables of the caller's environment are
# dropped: a test that wants a proxy starts one and names it itself. Set FORECAST_NAMESPACE_ACTIVE=1 to skip the set-up when already
# inside one.
set -euo pipefail
host=$1
shift
if [ "${FORECAST_NAMESPACE_ACTIVE:-}" = 1 ]; then
  exec "$@"
fi
exec unshare --net --mount -- bash -c '
  set -euo pipefail
  host=$1; shift
  ip link set lo up
  hosts=$(mktemp)
  printf "127.0.0.1\tlocalhost\n127.0.0.1\t%s\n" "$host" > "$hosts"
  mount --bind "$hosts" /etc/hosts
  export FORECAST_NAMESPACE_ACTIVE=1
  unset http_proxy HTTP_PROXY https_proxy HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY
  status=0
  "$@" || status=$?
  umount /etc/hosts
  rm -f "$hosts"
  exit "$status"
' forecast-namespace "$host" "$@"
