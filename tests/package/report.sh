# The package tests' way of reporting, sourced by each of them: a check
# that fails is counted and the script goes on, so one run shows them all.
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }
