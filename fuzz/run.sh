#!/usr/bin/env bash
# Builds the fuzz targets with clang and libFuzzer, replays every input kept
# in fuzz/regressions/ and every seed in fuzz/corpus/, then fuzzes each target
# for SECONDS (default 60) starting from those seeds. Exits non-zero on the
# first failure and names the input that caused it.
#
#   fuzz/run.sh [SECONDS]     # 0: build and replay only, in a few seconds
#
# FUZZ_BUILD (default build-fuzz) is the build directory. New corpus entries
# stay there; to keep an input that once failed, copy it into
# fuzz/regressions/TARGET/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/lib.sh"
seconds=${1:-60}
build=${FUZZ_BUILD:-$root/build-fuzz}

build_step "configuring $build" cmake -S "$root/fuzz" -B "$build" \
  -DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++}" >/dev/null
build_step "building $build" cmake --build "$build" -j2 >/dev/null
# The targets are the ones fuzz/CMakeLists.txt adds.
mapfile -t targets <"$build/fuzz_targets.txt"

export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

echo "== replaying regression inputs and seeds"
for target in "${targets[@]}"; do
  inputs=()
  for dir in "$root/fuzz/regressions/$target" "$root/fuzz/corpus/$target"; do
    [ -d "$dir" ] || continue
    for input in "$dir"/*; do
      [ -f "$input" ] && inputs+=("$input")
    done
  done
  [ ${#inputs[@]} -gt 0 ] || continue
  # Named one by one, libFuzzer runs each input once and stops at the first
  # that fails.
  "$build/${target}_fuzz" "${inputs[@]}" >"$build/$target.replay.log" 2>&1 || {
    tail -40 "$build/$target.replay.log"
    echo "FAILED: a kept input of $target fails"
    exit 1
  }
  echo "$target: ${#inputs[@]} kept inputs pass"
done

[ "$seconds" -gt 0 ] || exit 0
echo "== fuzzing each target for ${seconds}s"
for target in "${targets[@]}"; do
  work="$build/corpus/$target"
  artifacts="$build/artifacts/$target/"
  mkdir -p "$work" "$artifacts"
  if ! "$build/${target}_fuzz" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$artifacts" "$work" "$root/fuzz/corpus/$target" \
      >"$build/$target.log" 2>&1; then
    tail -40 "$build/$target.log"
    echo "FAILED: $target; the input is in $artifacts"
    exit 1
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$build/$target.log" | grep -o '[0-9]*$')
  echo "$target: $runs inputs, no failure"
done
