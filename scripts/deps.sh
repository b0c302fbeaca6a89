#!/usr/bin/env bash
# Installs the Debian 12 packages that pagepack needs, and only those that are missing.
#
# Usage: scripts/deps.sh [build|test|bench]
#   build  what it takes to build the program alone and save a page (./save.sh)
#   test   all of the above plus what the tests, the benchmarks' build and the
#          fuzz targets need (./test.sh); the default
#   bench  all of the above plus what bench/end_to_end.sh and bench/round_trip.sh need
#
# When every package is already installed this only asks dpkg and returns at once.
# Otherwise, as root, it refreshes the package lists (a fresh machine's may be empty
# or old) and installs the missing packages; without root it prints the apt-get
# command to run and exits with status 1.
set -euo pipefail

# The one list of packages. Add a package to the set that first needs it.
# Needed to build the program alone (PAGEPACK_BUILD_TESTS and PAGEPACK_BUILD_BENCH
# off) and to run ./save.sh.
readonly BUILD_PACKAGES=(
  g++
  cmake
  ninja-build
  pkg-config
  libcurl4-openssl-dev
  libre2-dev
  libboost-url1.81-dev
  python3
  ca-certificates
)
# Needed on top of the build set to build everything in build/ and run the whole
# test suite.
readonly TEST_PACKAGES=(
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  openssl
  chromium
  dpkg-dev
  file
  man-db
  groff-base
  clang
  libclang-rt-14-dev
)
# Needed on top of the test set to run bench/end_to_end.sh and bench/round_trip.sh
# (which also uses openssl, of the test set, for its certificate).
readonly BENCH_PACKAGES=(
  nginx
  curl
  time
  iproute2
)

usage() {
  echo "Usage: $0 [build|test|bench]" >&2
  exit 2
}

set_name="${1:-test}"
case "$set_name" in
  build) wanted=("${BUILD_PACKAGES[@]}") ;;
  test) wanted=("${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  bench) wanted=("${BUILD_PACKAGES[@]}" "${TEST_PACKAGES[@]}" "${BENCH_PACKAGES[@]}") ;;
  *) usage ;;
esac
[[ $# -le 1 ]] || usage

# dpkg-query names each installed package with its state; anything it does not
# report as "install ok installed" (unknown, removed, half-configured) is missing.
declare -A installed=()
while read -r name status; do
  [[ "$status" == "install ok installed" ]] && installed["${name%%:*}"]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${wanted[@]}" 2>/dev/null || true)

missing=()
for package in "${wanted[@]}"; do
  [[ -n "${installed[$package]:-}" ]] || missing+=("$package")
done

if [[ ${#missing[@]} -eq 0 ]]; then
  exit 0
fi

# PAGEPACK_DEPS_UID stands in for the real user id, so the path taken without root can be tried as root.
if [[ "${PAGEPACK_DEPS_UID:-$(id -u)}" -ne 0 ]]; then
  {
    echo "deps: these Debian packages are missing: ${missing[*]}"
    echo "deps: installing them needs root. Run these commands as root, then try again:"
    echo
    echo "  apt-get update"
    echo "  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing[*]}"
    echo
  } >&2
  exit 1
fi

echo "deps: installing missing Debian packages: ${missing[*]}"
apt-get update
DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
