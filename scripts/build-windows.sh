#!/usr/bin/env bash
# Cross-builds the 64-bit Windows console program, pagepack.exe, with MinGW-w64: one
# statically linked file, with no DLL beside it, in build-windows/.
#
# Usage: scripts/build-windows.sh [--target NAME]... [CMAKE_ARG]...
#   the arguments are those of scripts/build.sh; by default everything is built, the unit
#   tests (pagepack_unit_tests.exe) and the program with short limits included
#
# Environment:
#   BUILD_DIR               the build folder (default: build-windows)
#   BUILD_TYPE              the CMake build type (default: Release)
#   PAGEPACK_WINDOWS_CACHE  where the cross-built libraries are kept
#                           (default: ${XDG_CACHE_HOME:-~/.cache}/pagepack-windows)
#
# libcurl (HTTP and HTTPS only, Schannel for TLS, zlib for gzip and deflate) and RE2 are
# cross-built from Debian's own source packages (apt-get source) the first time, which takes a
# few minutes, into a folder of the cache named after the source versions, the compiler's
# version and this script's recipe; later builds find it complete and reuse it. Boost.URL is
# compiled from Debian's headers into the program; GoogleTest from /usr/src/googletest.
#
# The program is then build-windows/pagepack.exe, and the release zip beside it
# build-windows/pagepack-VERSION-windows-x86_64.zip (the project's version): pagepack.exe
# stripped, README.txt (docs/README-windows.txt.in), CHANGELOG.txt, LICENSE.txt and
# THIRD-PARTY-NOTICES.txt, their lines ended in CRLF (cmake/windows_zip.cmake).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

export BUILD_DIR="${BUILD_DIR:-build-windows}"
export BUILD_TYPE="${BUILD_TYPE:-Release}"
cache="${PAGEPACK_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/pagepack-windows}"
toolchain="$root/cmake/mingw-w64-x86_64.cmake"

# Raise when the options below change, so that a cache built otherwise is not reused.
readonly RECIPE=1

scripts/deps.sh windows

# The version that "apt-get source NAME" fetches, from the name of its .dsc file.
source_version() {
  local uri
  uri="$(apt-get source --print-uris -qq "$1" | grep -o "'[^']*\.dsc'" | head -n 1)"
  [[ -n "$uri" ]] || { echo "build-windows: no source package for $1" >&2; return 1; }
  uri="${uri##*/}"
  uri="${uri%.dsc\'}"
  uri="${uri//%2b/+}"
  uri="${uri//%2B/+}"
  echo "${uri#*_}"
}

compiler_version="$(dpkg-query -W -f='${Version}' g++-mingw-w64-x86-64-posix)"
zlib_version="$(dpkg-query -W -f='${Version}' libz-mingw-w64-dev)"
key="curl-$(source_version curl)_re2-$(source_version re2)_gcc-${compiler_version}_zlib-${zlib_version}_recipe-$RECIPE"
key="${key//[^A-Za-z0-9._+-]/_}"
prefix="$cache/$key"

cross_cmake() {
  local source="$1" build="$2"
  shift 2
  cmake -S "$source" -B "$build" -G Ninja -Wno-dev \
    "-DCMAKE_TOOLCHAIN_FILE=$toolchain" \
    -DCMAKE_BUILD_TYPE=Release \
    "-DCMAKE_INSTALL_PREFIX=$prefix" \
    "-DCMAKE_PREFIX_PATH=$prefix" \
    -DBUILD_SHARED_LIBS=OFF \
    "$@" >"$build.configure.log" 2>&1 || {
      cat "$build.configure.log" >&2
      return 1
    }
  cmake --build "$build" >"$build.build.log" 2>&1 || {
    tail -n 50 "$build.build.log" >&2
    return 1
  }
  cmake --install "$build" >/dev/null
}

build_curl() {
  local work="$1"
  (cd "$work" && apt-get source -qq curl >/dev/null 2>&1) ||
    { echo "build-windows: apt-get source curl failed" >&2; return 1; }
  local source
  source="$(find "$work" -maxdepth 1 -type d -name 'curl-*' | head -n 1)"
  # Only what the program uses: HTTP and HTTPS through Schannel, gzip and deflate
  # through zlib, names resolved on a thread of libcurl's own.
  cross_cmake "$source" "$work/curl-build" \
    -DBUILD_CURL_EXE=OFF \
    -DBUILD_TESTING=OFF \
    -DENABLE_MANUAL=OFF \
    -DHTTP_ONLY=ON \
    -DCURL_DISABLE_LDAP=ON \
    -DCURL_DISABLE_LDAPS=ON \
    -DCURL_USE_SCHANNEL=ON \
    -DCURL_USE_OPENSSL=OFF \
    -DCURL_ZLIB=ON \
    -DCURL_BROTLI=OFF \
    -DCURL_ZSTD=OFF \
    -DUSE_NGHTTP2=OFF \
    -DUSE_LIBIDN2=OFF \
    -DUSE_WIN32_IDN=OFF \
    -DCURL_USE_LIBPSL=OFF \
    -DCURL_USE_LIBSSH2=OFF \
    -DCURL_USE_LIBSSH=OFF \
    -DENABLE_UNIX_SOCKETS=OFF \
    -DENABLE_THREADED_RESOLVER=ON \
    -DPICKY_COMPILER=OFF
}

build_re2() {
  local work="$1"
  (cd "$work" && apt-get source -qq re2 >/dev/null 2>&1) ||
    { echo "build-windows: apt-get source re2 failed" >&2; return 1; }
  local source
  source="$(find "$work" -maxdepth 1 -type d -name 're2-*' | head -n 1)"
  # Debian's source leaves out three generated tables; they are made again from their
  # generators, with the Unicode data of the unicode-data package.
  (cd "$source" &&
    perl re2/make_perl_groups.pl >re2/perl_groups.cc &&
    python3 re2/make_unicode_casefold.py >re2/unicode_casefold.cc &&
    python3 re2/make_unicode_groups.py >re2/unicode_groups.cc) ||
    { echo "build-windows: RE2's tables could not be made" >&2; return 1; }
  cross_cmake "$source" "$work/re2-build" -DRE2_BUILD_TESTING=OFF
}

if [[ ! -f "$prefix/.complete" ]]; then
  echo "build-windows: cross-building libcurl and RE2 into $prefix (once; a few minutes)"
  started=$SECONDS
  rm -rf "$prefix"
  mkdir -p "$prefix"
  work="$(mktemp -d "${TMPDIR:-/tmp}/pagepack-windows-deps.XXXXXX")"
  trap 'rm -rf "$work"' EXIT
  build_curl "$work"
  build_re2 "$work"
  # Boost.URL is compiled into the program from Debian's headers; only the boost folder is
  # shown to the cross-compiler, so that no header of the build machine's C library is.
  mkdir -p "$prefix/boost-include"
  ln -sfn /usr/include/boost "$prefix/boost-include/boost"
  touch "$prefix/.complete"
  rm -rf "$work"
  trap - EXIT
  echo "build-windows: libraries ready in $((SECONDS - started)) s"
fi

scripts/build.sh "-DCMAKE_TOOLCHAIN_FILE=$toolchain" "-DCMAKE_PREFIX_PATH=$prefix" \
  -DPAGEPACK_BUILD_BENCH=OFF "$@"
