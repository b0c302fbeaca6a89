#!/usr/bin/env bash
# Builds pagepack and runs the whole test suite; exits non-zero on the first failure.
#
# Usage: ./test.sh
#
# The stages run in the order of STAGES below. Each is a function named stage_NAME, run
# under errexit, so any command in it that fails fails the stage. A new stage (fuzzing,
# a packaging test, a benchmark smoke run) is a new function and one more name in the list.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$root"

readonly STAGES=(
  deps
  unit_and_end_to_end
  package
  windows
  sanitizers
  fuzz
)

# Both test builds run ctest the same way: every test in parallel, the output of a
# failing one shown, and a build that holds no test at all counted as a failure.
run_ctest() {
  ctest --test-dir "$1" --output-on-failure --no-tests=error -j "$(nproc)"
}

stage_deps() {
  scripts/deps.sh test
}

# The release build in build/, the one that ./save.sh uses.
stage_unit_and_end_to_end() {
  BUILD_DIR=build scripts/build.sh
  run_ctest build
}

# The install rules and the Debian package of the release build: cmake --install, cpack -G DEB,
# and the program unpacked from the package run once for its usage and once for a save.
stage_package() {
  tests/package_test.sh build
}

# The Windows program cross-built in build-windows/ (scripts/build-windows.sh), its unit tests,
# and the end-to-end and fault tests on pagepack.exe, all under wine. The first run also builds
# the cache of cross-built libraries (libcurl, RE2), a few minutes more; later runs reuse it.
# One warm-up run first makes the build's wine prefix and starts wine's service processes,
# which the wrapper (build-windows/wine.sh) keeps for the tests that follow.
stage_windows() {
  scripts/build-windows.sh
  build-windows/wine.sh build-windows/pagepack.exe -h >/dev/null 2>&1 || true
  run_ctest build-windows
}

# The same tests built with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/.
# Any report of either ends the process that made it, so its test fails.
stage_sanitizers() {
  local flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
  BUILD_DIR=build-asan scripts/build.sh \
    "-DCMAKE_CXX_FLAGS=$flags" \
    "-DCMAKE_EXE_LINKER_FLAGS=-fsanitize=address,undefined"
  ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1" \
  UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    run_ctest build-asan
}

# The libFuzzer targets built with clang in build-fuzz/, each run for FUZZ_SECONDS (default 60).
# Any finding fails the stage; the executions reached are printed per target.
stage_fuzz() {
  fuzz/run.sh
}

# A stage runs as a plain command, so that errexit stops it at its first failing command
# (in the condition of an "if" bash would ignore errexit inside the function).
current_stage=""
report_failure() {
  local status=$?
  if [[ $status -ne 0 && -n "$current_stage" ]]; then
    echo >&2
    echo "=== test.sh: FAILED in stage '$current_stage' (status $status)" >&2
  fi
}
trap report_failure EXIT

started=$SECONDS
for stage in "${STAGES[@]}"; do
  echo
  echo "=== test.sh: $stage"
  current_stage="$stage"
  stage_started=$SECONDS
  "stage_$stage"
  echo "=== test.sh: $stage passed ($((SECONDS - stage_started)) s)"
done
current_stage=""
echo
echo "=== test.sh: all stages passed (${STAGES[*]}) in $((SECONDS - started)) s"
