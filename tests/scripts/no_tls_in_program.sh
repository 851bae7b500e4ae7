#!/usr/bin/env bash
# Fails when the program $1 holds anything of TLS: a TLS library among the
# shared libraries it needs, or a symbol of the TLS layer. $2 and $3 are the
# target's readelf and nm.
#
#   no_tls_in_program.sh PROGRAM READELF NM
set -euo pipefail
program=$1 readelf=$2 nm=$3
needed=$("$readelf" -dW "$program")
symbols=$("$nm" -C "$program")
status=0
if grep -E 'NEEDED.*(libssl|libcrypto)' <<<"$needed"; then status=1; fi
if grep -E 'platform::Tls|TlsLayer|open_tls_session|open_tunnel' <<<"$symbols"; then status=1; fi
exit "$status"
