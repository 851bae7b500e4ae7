# Sourced by the scripts (sh and bash alike) for what they all do the same
# way. The caller sets `root` to the repository's top folder first:
#
#   root=$(cd "$(dirname "$0")/.." && pwd)
#   . "$root/scripts/lib.sh"

# cache_setting BUILD NAME: the value of NAME in BUILD's CMake cache, empty
# when the build or the setting is missing.
cache_setting() {
  sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt" 2>/dev/null || true
}

# service_host BUILD: the forecast service host the build was made for.
service_host() {
  host=$(cache_setting "$1" FORECAST_HOST)
  echo "${host:-forecast.example.net}"
}

# build_jobs: how many compiles, and tests, run at once: JOBS when it is set,
# otherwise one per core. Anything but a positive whole number is refused.
build_jobs() {
  case ${JOBS:-} in
    '') nproc ;;
    *[!0-9]* | 0*)
      echo "JOBS must be a positive whole number, not '$JOBS'" >&2
      return 2
      ;;
    *) echo "$JOBS" ;;
  esac
}

# in_namespace HOST COMMAND [ARG...]: runs COMMAND in a private network and
# mount namespace in which HOST is the loopback address (see
# tests/service/forecast_namespace.sh); its exit code is the command's.
in_namespace() {
  "$root/tests/service/forecast_namespace.sh" "$@"
}

# e2e_suites SCRIPT: the test suites of an end-to-end script, one a line:
# every class whose name ends in "Test" (shared bases end in "TestCase").
# tests/CMakeLists.txt finds the Linux suites by the same rule.
e2e_suites() {
  sed -n 's/^class \([A-Za-z0-9]*Test\)(.*/\1/p' "$1"
}

# crash_signal STATUS: the name of the signal (SIGSEGV, SIGKILL...) that the
# exit status STATUS of a command reports, when the command crashed by it; a
# command that was told to stop (SIGINT, SIGHUP, SIGTERM: the user or the
# system is ending the run) did not crash. False, printing nothing, otherwise.
crash_signal() {
  local signal
  [ "$1" -gt 128 ] && signal=$(kill -l "$(($1 - 128))" 2>/dev/null) || return 1
  case ${signal#SIG} in
    INT | HUP | TERM) return 1 ;;
  esac
  echo "SIG${signal#SIG}"
}

# build_step DESCRIPTION COMMAND [ARG...]: runs one step of a build (cmake
# configuring or building, a compiler) and passes its exit code on. A build
# tool that crashes by a signal is no failing code: the step says which tool
# died of which signal and is run once more. A tool that crashes inside a
# build (the compiler, zig) is named by scripts/build-tool.sh, the launcher of
# every compile and link, in the file that FORECAST_TOOL_DEATHS names. A step
# that fails with an ordinary exit code is never run again. Tests never run
# through this: a failing test is a finding, not bad luck.
build_step() {
  local step tool deaths status signal crash tries=1
  step=$1
  shift
  tool=$(basename "$1")
  deaths=$(mktemp)
  while :; do
    : >"$deaths"
    status=0
    FORECAST_TOOL_DEATHS=$deaths "$@" || status=$?
    crash=
    if [ "$status" -ne 0 ] && [ -s "$deaths" ]; then
      crash=$(sed -n '$p' "$deaths")
    elif signal=$(crash_signal "$status"); then
      crash="$tool died of signal $signal"
    fi
    if [ -n "$crash" ] && [ "$tries" -eq 1 ]; then
      echo "$step: $crash (exit status $status); trying this step once more" >&2
      tries=2
      continue
    fi
    if [ -n "$crash" ]; then
      echo "$step: $crash again (exit status $status)" >&2
    fi
    rm -f "$deaths"
    return "$status"
  done
}
