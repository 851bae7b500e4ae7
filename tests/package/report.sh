# The package tests' way of reporting, sourced by each of them: a check
# that fails is counted and the script goes on, so one run shows them all.
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

# check_windows_program EXE MACHINE: EXE is a PE program for MACHINE (x86_64
# or i686) that imports nothing but DLLs that every Windows has.
check_windows_program() {
  local exe=$1 machine=$2 format imports foreign
  if [ "$machine" = i686 ]; then format=pei-i386; else format=pei-x86-64; fi
  if "$machine-w64-mingw32-objdump" -f "$exe" | grep -q "file format $format\$"; then
    pass "$exe is $format"
  else
    fail "$exe is not $format"
  fi
  imports=$("$machine-w64-mingw32-objdump" -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr '\n' ' ')
  foreign=$(tr ' ' '\n' <<<"$imports" | grep -v '^$' |
    grep -viE '^(kernel32|user32|advapi32|msvcrt|ole32|oleaut32|ws2_32|shell32)\.dll$' || true)
  if [ -n "$imports" ] && [ -z "$foreign" ]; then
    pass "$exe imports only system DLLs: $imports"
  else
    fail "$exe imports: $imports"
  fi
}
