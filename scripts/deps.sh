#!/usr/bin/env bash
# Installs the Debian 12 packages that pagepack needs, and only those that are missing.
#
# Usage: scripts/deps.sh [build|windows|test|bench]
#   build    what it takes to build the program alone and save a page (./save.sh)
#   windows  the build set plus what scripts/build-windows.sh needs to cross-build and run
#            pagepack.exe: MinGW-w64, the tools that remake RE2's tables (perl, python3
#            with six, the Unicode data), wine, and the deb-src lines that "apt-get
#            source" reads (added for the Debian mirror in use when there are none)
#   test     the build and windows sets plus what the tests (nginx for the memory test),
#            the benchmarks' build and the fuzz targets need (./test.sh); the default
#   bench    all of the above plus what bench/end_to_end.sh and bench/round_trip.sh need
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
  libidn2-dev
  zlib1g-dev
  libbrotli-dev
  libzstd-dev
  python3
  ca-certificates
)
# Needed on top of the build set to cross-build pagepack.exe (scripts/build-windows.sh) and
# run it and its tests under wine. libcurl and RE2 come as Debian source packages.
readonly WINDOWS_PACKAGES=(
  g++-mingw-w64-x86-64-posix
  libz-mingw-w64-dev
  dpkg-dev
  perl
  python3-six
  unicode-data
  wine
  wine64
)
# Needed on top of the build and windows sets to build everything in build/ and run the
# whole test suite.
readonly TEST_PACKAGES=(
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  openssl
  nginx
  chromium
  dpkg-dev
  file
  lintian
  man-db
  groff-base
  clang
  libclang-rt-14-dev
)
# Needed on top of the test set to run bench/end_to_end.sh and bench/round_trip.sh
# (which also use nginx, of the test set, and openssl for round_trip.sh's certificate).
readonly BENCH_PACKAGES=(
  curl
  time
  iproute2
)

usage() {
  echo "Usage: $0 [build|windows|test|bench]" >&2
  exit 2
}

set_name="${1:-test}"
case "$set_name" in
  build) wanted=("${BUILD_PACKAGES[@]}") ;;
  windows) wanted=("${BUILD_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}") ;;
  test) wanted=("${BUILD_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  bench)
    wanted=("${BUILD_PACKAGES[@]}" "${WINDOWS_PACKAGES[@]}" "${TEST_PACKAGES[@]}"
            "${BENCH_PACKAGES[@]}")
    ;;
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

# The Windows build fetches Debian's source packages of libcurl and RE2, which needs deb-src
# lines. Where there are none, they are made from the deb lines of the Debian mirror in use:
# the deb822 stanzas of *.sources files and the one-line entries of *.list files.
readonly SOURCE_LIST=/etc/apt/sources.list.d/pagepack-deb-src.sources
needs_sources=0
if [[ "$set_name" != build ]] && ! apt-get source --print-uris -qq curl >/dev/null 2>&1; then
  needs_sources=1
fi

source_stanzas() {
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [[ -f "$file" && "$file" != "$SOURCE_LIST" ]] || continue
    awk -v RS= -v ORS='\n\n' '/(^|\n)Types:[^\n]*deb/ && /(^|\n)URIs:[^\n]*debian/ {
      sub(/(^|\n)Types:[^\n]*/, "\nTypes: deb-src"); sub(/^\n/, ""); print }' "$file"
  done
  for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [[ -f "$file" ]] || continue
    awk '$1 == "deb" && /debian/ {
      uri = ""; suite = ""; comps = ""
      for (i = 2; i <= NF; i++) {
        if ($i ~ /^\[/) { while ($i !~ /\]$/ && i < NF) i++; continue }
        if (uri == "") uri = $i; else if (suite == "") suite = $i; else comps = comps " " $i
      }
      printf "Types: deb-src\nURIs: %s\nSuites: %s\nComponents:%s\n\n", uri, suite, comps
    }' "$file"
  done
}

if [[ ${#missing[@]} -eq 0 && $needs_sources -eq 0 ]]; then
  exit 0
fi

# PAGEPACK_DEPS_UID stands in for the real user id, so the path taken without root can be tried as root.
if [[ "${PAGEPACK_DEPS_UID:-$(id -u)}" -ne 0 ]]; then
  {
    if [[ ${#missing[@]} -gt 0 ]]; then
      echo "deps: these Debian packages are missing: ${missing[*]}"
    fi
    if [[ $needs_sources -eq 1 ]]; then
      echo "deps: apt has no source package lists (deb-src) for the Windows build's libraries"
    fi
    echo "deps: setting this up needs root. Run these commands as root, then try again:"
    echo
    if [[ $needs_sources -eq 1 ]]; then
      echo "  (add deb-src lines for your Debian mirror, e.g. in $SOURCE_LIST)"
    fi
    echo "  apt-get update"
    if [[ ${#missing[@]} -gt 0 ]]; then
      echo "  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends ${missing[*]}"
    fi
    echo
  } >&2
  exit 1
fi

if [[ $needs_sources -eq 1 ]] && ! grep -Eqs '^[[:space:]]*(deb-src|Types:.*deb-src)' \
     /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; then
  stanzas="$(source_stanzas)"
  if [[ -z "$stanzas" ]]; then
    echo "deps: no Debian mirror found in the apt sources to take deb-src lines from" >&2
    exit 1
  fi
  echo "deps: adding deb-src lines for the Debian mirror in use: $SOURCE_LIST"
  printf '%s\n' "$stanzas" >"$SOURCE_LIST"
fi

if [[ ${#missing[@]} -gt 0 ]]; then
  echo "deps: installing missing Debian packages: ${missing[*]}"
else
  echo "deps: refreshing the package lists for the source packages"
fi
apt-get update
if [[ ${#missing[@]} -gt 0 ]]; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi
