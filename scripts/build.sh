#!/usr/bin/env bash
# Configures (when needed) and builds pagepack with CMake and Ninja.
#
# Usage: scripts/build.sh [--target NAME]... [CMAKE_ARG]...
#   --target NAME  build only NAME (repeatable); by default everything is built
#   CMAKE_ARG      passed to the CMake configure step, e.g. -DPAGEPACK_BUILD_TESTS=OFF
#
# Environment:
#   BUILD_DIR   the build folder, relative to the repository root or absolute (default: build)
#   BUILD_TYPE  the CMake build type (default: RelWithDebInfo)
#
# The configure step runs only when the build folder has not been configured yet or
# was configured with other arguments; after that Ninja re-runs CMake by itself when
# a CMakeLists.txt changes, so a build that is up to date takes a fraction of a second.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

build_dir="${BUILD_DIR:-build}"
build_type="${BUILD_TYPE:-RelWithDebInfo}"

targets=()
cmake_args=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --target)
      [[ $# -ge 2 ]] || { echo "build: --target needs a name" >&2; exit 2; }
      targets+=(--target "$2")
      shift 2
      ;;
    --target=*)
      targets+=(--target "${1#--target=}")
      shift
      ;;
    *)
      cmake_args+=("$1")
      shift
      ;;
  esac
done

configure_args=(-S "$root" -B "$build_dir" -G Ninja "-DCMAKE_BUILD_TYPE=$build_type" "${cmake_args[@]}")
# The arguments of the last successful configure, one per line, kept in the build folder.
stamp="$build_dir/.pagepack-configure-args"
wanted_stamp="$(printf '%s\n' "${configure_args[@]}")"

needs_configure=0
if [[ ! -f "$build_dir/CMakeCache.txt" || ! -f "$build_dir/build.ninja" ]]; then
  needs_configure=1
elif [[ ! -f "$stamp" || "$(cat "$stamp")" != "$wanted_stamp" ]]; then
  needs_configure=1
fi

if [[ $needs_configure -eq 1 ]]; then
  # A folder configured with another generator cannot be switched to Ninja in place.
  if [[ -f "$build_dir/CMakeCache.txt" ]] &&
     ! grep -qx 'CMAKE_GENERATOR:INTERNAL=Ninja' "$build_dir/CMakeCache.txt"; then
    echo "build: $build_dir was configured with another generator; starting it afresh"
    rm -rf "$build_dir/CMakeCache.txt" "$build_dir/CMakeFiles"
  fi
  # The cache keeps every value it was once given, so an argument dropped since the last
  # configure would otherwise stay in force: the folder is configured from its arguments alone.
  # The object files stay, so only what the new arguments change is rebuilt.
  rm -f "$stamp" "$build_dir/CMakeCache.txt"
  cmake "${configure_args[@]}"
  printf '%s\n' "$wanted_stamp" > "$stamp"
fi

cmake --build "$build_dir" "${targets[@]}"
