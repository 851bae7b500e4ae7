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
