#!/usr/bin/env bash
# Tests the install rules and the Debian package of a configured and built build folder.
#
# Usage: tests/package_test.sh [BUILD_DIR]   (default: build)
#
# Installs into a temporary prefix with "cmake --install"; builds the package with
# "cpack -G DEB" into a temporary folder and checks its name, fields, dependencies and
# files, that lintian finds no error or warning in it (its informational tags are
# printed) and that apt-get would install it; unpacks it into a temporary root with
# "dpkg -x" and runs the unpacked program: its usage, and one save of the sample site
# served by the fixture server on 127.0.0.1. Nothing is installed on the system.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${1:-build}"
[[ "$build" == /* ]] || build="$root/$build"

work="$(mktemp -d "${TMPDIR:-/tmp}/pagepack-package-XXXXXX")"
server_pid=""
cleanup() {
  if [[ -n "$server_pid" ]]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "package test: FAILED: $*" >&2
  exit 1
}

check() {
  echo "package test: $*"
}

# Runs a command with a time limit, so that no step can hang the suite.
bounded() {
  timeout --kill-after=10 120 "$@"
}

version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
[[ -n "$version" ]] || fail "no project version in $build/CMakeCache.txt"
arch="$(dpkg --print-architecture)"

# The compressed man page renders without a warning; its header names this version.
man_page_is_clean() {
  local page="$1" warnings
  warnings="$(MANWIDTH=80 LC_ALL=C.UTF-8 bounded man --warnings -l "$page" 2>&1 >/dev/null)" ||
    fail "man could not render $page"
  [[ -z "$warnings" ]] || fail "man warns about $page: $warnings"
  zcat "$page" | grep -q "^\.TH PAGEPACK 1 \"[^\"]*\" \"pagepack $version\"" ||
    fail "the header of $page does not name pagepack $version"
}

# 1. cmake --install puts the program, the man page and the documentation folder under
# the prefix.
prefix="$work/prefix"
bounded cmake --install "$build" --prefix "$prefix" >/dev/null
installed="$(cd "$prefix" && find . -type f | sort)"
expected_installed="$(printf '%s\n' ./bin/pagepack ./share/doc/pagepack/changelog.gz \
  ./share/doc/pagepack/copyright ./share/man/man1/pagepack.1.gz)"
[[ "$installed" == "$expected_installed" ]] ||
  fail "cmake --install installed other files: $installed"
[[ -x "$prefix/bin/pagepack" ]] || fail "cmake --install did not install bin/pagepack"
man_page_is_clean "$prefix/share/man/man1/pagepack.1.gz"
check "cmake --install: bin/pagepack, the man page, the change log and the copyright file"

# 2. cpack builds the package under its Debian name, with dependencies from dpkg-shlibdeps.
bounded cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack -G DEB failed"; }
deb="$work/pkg/pagepack_${version}_${arch}.deb"
[[ -f "$deb" ]] || fail "no $(basename "$deb") among: $(ls "$work/pkg")"

field() {
  dpkg-deb -f "$deb" "$1"
}
[[ "$(field Package)" == pagepack ]] || fail "Package is '$(field Package)'"
[[ "$(field Version)" == "$version" ]] || fail "Version is '$(field Version)'"
[[ "$(field Architecture)" == "$arch" ]] || fail "Architecture is '$(field Architecture)'"
depends="$(field Depends)"
for library in libc6 libstdc++6 libcurl4 libre2-; do
  [[ ", $depends" == *", $library"* ]] || fail "Depends lacks $library: '$depends'"
done
check "$(basename "$deb"): Depends: $depends"

files="$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort)"
expected_files="$(printf '%s\n' ./usr/bin/pagepack ./usr/share/doc/pagepack/changelog.gz \
  ./usr/share/doc/pagepack/copyright ./usr/share/man/man1/pagepack.1.gz)"
[[ "$files" == "$expected_files" ]] || fail "the package holds other files: $files"

# lintian, Debian's own checker: no error and no warning, and none of its hardening tags
# (those are informational, but the program reads what any server sends). The
# informational tags left are printed. Two are expected: binary-has-unneeded-section
# .comment (cpack strips as strip does, keeping the compiler's name that Debian's own
# tools drop) and spelling-error-in-binary "defaulH" (bytes of machine code, no text).
status=0
bounded lintian --fail-on error,warning --display-info "$deb" >"$work/lintian.log" 2>&1 ||
  status=$?
while read -r line; do
  [[ "$line" == "running with root privileges"* ]] || check "lintian: $line"
done <"$work/lintian.log"
[[ $status -eq 0 ]] || fail "lintian reports errors or warnings (status $status)"
if grep -q '^[EWI]: pagepack: hardening-' "$work/lintian.log"; then
  fail "lintian finds the program not hardened"
fi
check "lintian: no error or warning ($(grep -c '^I: ' "$work/lintian.log" || true) informational)"

# apt-get resolves the package's dependencies against what is installed, without
# installing anything.
bounded apt-get install --simulate --no-install-recommends "$deb" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log" >&2; fail "apt-get would not install $(basename "$deb")"; }
check "apt-get install --simulate accepts the package"

# 3. The unpacked program: usage without arguments, and one save.
dpkg -x "$deb" "$work/root"
program="$work/root/usr/bin/pagepack"
[[ -x "$program" ]] || fail "dpkg -x left no usr/bin/pagepack"
man_page_is_clean "$work/root/usr/share/man/man1/pagepack.1.gz"

home="$work/home"
mkdir "$home"
run_env=(env -i "PATH=/usr/bin:/bin" "HOME=$home" "LC_ALL=C")

status=0
"${run_env[@]}" timeout 30 "$program" >"$work/usage.out" 2>"$work/usage.err" </dev/null ||
  status=$?
[[ $status -eq 1 ]] || fail "without arguments the status is $status, not 1"
[[ ! -s "$work/usage.out" ]] || fail "without arguments something went to standard output"
printf -v expected_usage '%s\n' \
  "Usage: $program -url [URL] [-target [TARGET]]" \
  "  -target string" \
  "    	Your target folder. (default \"$home\")" \
  "  -url string" \
  "    	URL to download."
[[ "$(cat "$work/usage.err")"$'\n' == "$expected_usage" ]] ||
  fail "the usage text differs: $(cat "$work/usage.err")"
check "usage: status 1, the listing on standard error"

# The sample site's server prints its port alone on its first line once it listens.
timeout 300 python3 "$root/scripts/serve.py" "$root/examples" \
  >"$work/server.out" 2>"$work/server.err" </dev/null &
server_pid=$!
port=""
for _ in $(seq 100); do
  port="$(head -n 1 "$work/server.out" 2>/dev/null || true)"
  [[ "$port" =~ ^[0-9]+$ ]] && break
  kill -0 "$server_pid" 2>/dev/null || break
  sleep 0.1
done
[[ "$port" =~ ^[0-9]+$ ]] || fail "the sample site's server did not start: $(cat "$work/server.err")"

url="http://127.0.0.1:$port/"
target="$work/saved"
mkdir "$target"
result="$target/[127.0.0.1:$port] _.htm"
status=0
"${run_env[@]}" timeout 60 "$program" -url "$url" -target "$target" \
  >"$work/save.out" 2>"$work/save.err" </dev/null || status=$?
[[ $status -eq 0 ]] || fail "the save ended with status $status: $(cat "$work/save.out" "$work/save.err")"
[[ -f "$result" ]] || fail "no result file '$result'"
printf -v expected_save '%s\n' \
  "Downloading '$url' to '$result'..." \
  "Converting images." \
  "Converting CSS." \
  "Converting JavaScript." \
  "Done. Wrote $(stat -c %s "$result") bytes."
[[ "$(cat "$work/save.out")"$'\n' == "$expected_save" ]] ||
  fail "the save printed: $(cat "$work/save.out")"
[[ ! -s "$work/save.err" ]] || fail "the save wrote to standard error: $(cat "$work/save.err")"
grep -q 'src="data:image/png;base64,' "$result" || fail "no inlined PNG image in the saved page"
grep -q "<style type='text/css'>" "$result" || fail "no inlined stylesheet in the saved page"
grep -q "<script type='text/javascript'>" "$result" || fail "no inlined script in the saved page"
if grep -Eq '<img [^>]*src="img/|<link [^>]*rel="stylesheet"|<script [^>]*src="' "$result"; then
  fail "the saved page still refers to the site's files"
fi
check "save: the sample site, with its images, stylesheets and scripts inlined"
check "passed"
