#!/usr/bin/env bash
# Saves a web page as one self-contained HTML file with pagepack.
#
# Usage: ./save.sh [URL] [TARGET]
#   URL     the page to save; without it the bundled sample site (examples/) is served
#           on 127.0.0.1 and saved
#   TARGET  the folder the file is written to, created when missing (default: out/ in
#           this repository)
#
# Installs the Debian packages of the build set that are missing (scripts/deps.sh build),
# builds the program alone, without the tests and benchmarks, in build-save/ (BUILD_DIR
# overrides it) when it is not up to date (scripts/build.sh), runs it and prints where the
# file went. The sample site is served by scripts/serve.py. The exit
# status is pagepack's: 0 after a complete run, 1 when the run failed, 2 for a bad command line.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

usage() {
  echo "Usage: $0 [URL] [TARGET]" >&2
  echo "Saves URL (default: the sample site in examples/) into TARGET (default: $root/out)." >&2
}

case "${1:-}" in
  -h | -help | --help) usage; exit 0 ;;
esac
if [[ $# -gt 2 ]]; then
  usage
  exit 2
fi

url="${1:-}"
if [[ $# -ge 2 ]]; then
  target="$2"
elif [[ "$PWD" == "$root" ]]; then
  target="./out"
else
  target="$root/out"
fi

"$root/scripts/deps.sh" build
build_dir="${BUILD_DIR:-build-save}"
BUILD_DIR="$build_dir" "$root/scripts/build.sh" --target pagepack \
  -DPAGEPACK_BUILD_TESTS=OFF -DPAGEPACK_BUILD_BENCH=OFF
[[ "$build_dir" == /* ]] || build_dir="$root/$build_dir"
pagepack="$build_dir/pagepack"

work="$(mktemp -d)"
server_pid=""
cleanup() {
  if [[ -n "$server_pid" ]]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if [[ -z "$url" ]]; then
  # The server prints its port alone on its first line once it is listening.
  python3 "$root/scripts/serve.py" "$root/examples" > "$work/server.out" &
  server_pid=$!
  port=""
  for _ in $(seq 100); do
    if [[ -s "$work/server.out" ]] && [[ "$(wc -l < "$work/server.out")" -ge 1 ]]; then
      port="$(head -n 1 "$work/server.out")"
      break
    fi
    if ! kill -0 "$server_pid" 2>/dev/null; then
      break
    fi
    sleep 0.05
  done
  if [[ ! "$port" =~ ^[0-9]+$ ]]; then
    echo "save: the sample site's server did not start" >&2
    exit 1
  fi
  url="http://127.0.0.1:$port/"
  echo "save: serving the sample site (examples/) at $url"
fi

mkdir -p -- "$target"

# pagepack's own lines go to the console as they come; a copy is kept to find the file's name.
set +e
"$pagepack" -url "$url" -target "$target" | tee "$work/pagepack.out"
status=${PIPESTATUS[0]}
set -e

if [[ $status -eq 0 ]]; then
  # "Downloading 'URL' to 'FILE'..." names the result file.
  file="$(sed -n "s/^Downloading '.*' to '\(.*\)'\.\.\.\$/\1/p" "$work/pagepack.out" | tail -n 1)"
  if [[ -n "$file" && -f "$file" ]]; then
    echo
    echo "Saved: $(cd "$(dirname -- "$file")" && pwd)/$(basename -- "$file")"
    echo "It holds its images, stylesheets and scripts; open it in any browser, even offline."
  fi
fi
exit "$status"
