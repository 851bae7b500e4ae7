#!/usr/bin/env bash
# build_step (scripts/lib.sh) and the launcher scripts/build-tool.sh against
# fake tools: a tool that crashes by a signal is named with the signal and
# its step is run once more, once; a tool that fails with an exit code, or
# that was told to stop, is run once. Every case runs under sh and bash,
# since the scripts that source lib.sh are of both kinds.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The fake tools crash on purpose: no core files from them.
ulimit -c 0

# fake_tool FILE CRASHES SIGNAL CODE: a tool that kills itself with SIGNAL on
# its first CRASHES runs and then exits with CODE, counting its runs in
# FILE.runs. SIGNAL "ice" stands for GCC's driver reporting that its compiler
# proper died, with its own exit code 4.
fake_tool() {
  cat >"$1" <<TOOL
#!/bin/sh
runs=\$((\$(cat "\$0.runs" 2>/dev/null || echo 0) + 1))
echo "\$runs" >"\$0.runs"
if [ "\$runs" -le $2 ]; then
  if [ "$3" = ice ]; then
    echo "g++: internal compiler error: Segmentation fault signal terminated program cc1plus" >&2
    exit 4
  fi
  kill -s $3 \$\$
fi
exit $4
TOOL
  chmod +x "$1"
}

# A build system: runs its one command through the launcher and, like make,
# fails with 2 whatever the command's failure was.
cat >"$work/fake-build" <<BUILD
#!/bin/sh
"$root/scripts/build-tool.sh" "\$@" || exit 2
BUILD
chmod +x "$work/fake-build"

failures=0
fail() {
  echo "FAIL ($shell, $name): $*"
  failures=$((failures + 1))
}

# Each case: its name; how the tool is run (alone, or in a build); the
# tool's crashes, signal and final exit code; then the step's expected exit
# status, the runs of the tool, and a line that standard error must hold
# ("" for a step that says nothing of its own).
cases=(
  "segfault-then-success|alone|1|SEGV|0|0|2|configuring: segv-tool died of signal SIGSEGV (exit status 139); trying this step once more"
  "segfault-twice|alone|2|SEGV|0|139|2|configuring: segv-tool died of signal SIGSEGV again (exit status 139)"
  "abort-then-success|alone|1|ABRT|0|0|2|configuring: segv-tool died of signal SIGABRT (exit status 134); trying this step once more"
  "exit-code|alone|0|SEGV|2|2|1|"
  "terminated|alone|1|TERM|0|143|1|"
  "compiler-segfault-then-success|build|1|SEGV|0|0|2|configuring: segv-tool died of signal SIGSEGV (exit status 2); trying this step once more"
  "compiler-segfault-twice|build|2|SEGV|0|2|2|configuring: segv-tool died of signal SIGSEGV again (exit status 2)"
  "compiler-error|build|0|SEGV|1|2|1|"
  "compiler-proper-crash|build|1|ice|0|0|2|configuring: cc1plus (run by segv-tool) died of Segmentation fault (exit status 2); trying this step once more"
)

for shell in sh bash; do
  for entry in "${cases[@]}"; do
    IFS='|' read -r name how crashes signal code want_status want_runs want_line <<<"$entry"
    dir="$work/$shell-$name"
    mkdir "$dir"
    tool="$dir/segv-tool"
    fake_tool "$tool" "$crashes" "$signal" "$code"
    command=("$tool")
    if [ "$how" = build ]; then command=("$work/fake-build" "$tool"); fi
    before=$failures
    status=0
    "$shell" -c 'root=$1; shift; . "$root/scripts/lib.sh"; build_step "$@"' build_step \
      "$root" configuring "${command[@]}" 2>"$dir/stderr" || status=$?
    runs=$(cat "$tool.runs")
    [ "$status" = "$want_status" ] || fail "exit status $status, expected $want_status"
    [ "$runs" = "$want_runs" ] || fail "the tool ran $runs times, expected $want_runs"
    if [ -n "$want_line" ]; then
      grep -qxF "$want_line" "$dir/stderr" || fail "no line: $want_line"
    elif grep -q '^configuring: ' "$dir/stderr"; then
      fail "a step that failed with a code or was stopped: $(cat "$dir/stderr")"
    fi
    if [ "$failures" -gt "$before" ]; then sed 's/^/  stderr: /' "$dir/stderr"; fi
  done
done
if [ "$failures" -gt 0 ]; then
  echo "$failures build step check(s) failed"
  exit 1
fi
echo "build_step: ${#cases[@]} cases pass under sh and bash"
