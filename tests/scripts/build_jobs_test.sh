#!/usr/bin/env bash
# build_jobs (scripts/lib.sh), the JOBS rule of scripts/demo.sh and
# scripts/test.sh: one job per core without JOBS, JOBS itself when it is a
# positive whole number, and a refusal (exit status 2, a message, nothing on
# standard output) for anything else. Under sh and bash, as lib.sh is sourced
# by both.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cores=$(nproc)

# Each case: JOBS ("unset" for none), the expected exit status and output.
cases=(
  "unset|0|$cores"
  "|0|$cores"
  "1|0|1"
  "4|0|4"
  "16|0|16"
  "0|2|"
  "-2|2|"
  "2x|2|"
  "two|2|"
  " 3|2|"
  "04|2|"
)
failures=0
for shell in sh bash; do
  for entry in "${cases[@]}"; do
    IFS='|' read -r jobs want_status want_out <<<"$entry"
    status=0
    err=$(mktemp)
    if [ "$jobs" = unset ]; then
      out=$(env -u JOBS "$shell" -c '. "$1/scripts/lib.sh"; build_jobs' build_jobs "$root" 2>"$err") || status=$?
    else
      out=$(JOBS=$jobs "$shell" -c '. "$1/scripts/lib.sh"; build_jobs' build_jobs "$root" 2>"$err") || status=$?
    fi
    problem=
    [ "$status" = "$want_status" ] || problem="exit status $status, expected $want_status"
    [ "$out" = "$want_out" ] || problem="$problem; printed '$out', expected '$want_out'"
    if [ "$want_status" != 0 ] && ! grep -q '^JOBS must be' "$err"; then
      problem="$problem; no message on standard error"
    fi
    rm -f "$err"
    if [ -n "$problem" ]; then
      echo "FAIL ($shell, JOBS='$jobs'): ${problem#; }"
      failures=$((failures + 1))
    fi
  done
done
if [ "$failures" -gt 0 ]; then
  echo "$failures build_jobs check(s) failed"
  exit 1
fi
echo "build_jobs: ${#cases[@]} cases pass under sh and bash"
