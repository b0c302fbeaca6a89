#!/usr/bin/env bash
# Builds the fuzz targets in build-fuzz/ and runs each for a bounded time;
# exits non-zero when a target finds anything (a crash, a sanitizer report,
# a broken invariant, a timeout or running out of memory).
#
# Usage: fuzz/run.sh [TARGET]...      (default: every target)
#
# Environment:
#   FUZZ_SECONDS   how long each target runs (default: 60)
#   BUILD_DIR      the build folder (default: build-fuzz)
#
# Each target starts from its seeds in fuzz/corpus/TARGET/ and keeps what it
# learns in BUILD_DIR/corpus/TARGET/; the seeds in the tree are never
# changed. An input that fails is saved in BUILD_DIR/findings/TARGET/; run the
# target on that file to see the report again.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

seconds="${FUZZ_SECONDS:-60}"
build_dir="${BUILD_DIR:-build-fuzz}"
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  targets=(options_fuzz address_fuzz passes_fuzz span_matcher_fuzz)
fi

if [[ ! -f "$build_dir/build.ninja" ]]; then
  CC=clang CXX=clang++ cmake -S fuzz -B "$build_dir" -G Ninja
fi
cmake --build "$build_dir" --target "${targets[@]}"

failed=()
summary=()
for target in "${targets[@]}"; do
  corpus="$build_dir/corpus/$target"
  findings="$build_dir/findings/$target"
  log="$build_dir/$target.log"
  mkdir -p "$corpus" "$findings"
  echo "fuzz: $target for $seconds s"
  status=0
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    "$build_dir/$target" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$findings/" "$corpus" "fuzz/corpus/$target" \
      >"$log" 2>&1 || status=$?
  # libFuzzer ends with "Done N runs in S second(s)" and, with the final
  # stats, "stat::number_of_executed_units: N".
  runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  if [[ $status -ne 0 ]]; then
    tail -n 60 "$log" >&2
    failed+=("$target")
    summary+=("$target: FAILED (status $status) after ${runs:-?} executions; log $log, inputs in $findings/")
  else
    summary+=("$target: ${runs:-?} executions in $seconds s, no finding")
  fi
done

echo
printf 'fuzz: %s\n' "${summary[@]}"
if [[ ${#failed[@]} -ne 0 ]]; then
  echo "fuzz: findings in ${failed[*]}" >&2
  exit 1
fi
