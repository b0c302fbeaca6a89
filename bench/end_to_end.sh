#!/usr/bin/env bash
# End-to-end benchmark: pagepack against the network floor on a generated site.
#
# Usage: bench/end_to_end.sh [RUNS]
#   RUNS  timed runs of each side, interleaved (default 7); the medians are compared
#
# Generates a site in a temporary folder (a 5 MB page holding 2,000 image references to
# 200 distinct images of 2 to 20 KB, 50 stylesheet links and 50 external scripts), serves
# it with nginx on 127.0.0.1 (its own configuration, started here and stopped by its PID
# at the end), and times two commands, each under /usr/bin/time -v:
#   floor     one curl process fetching the page and then every resource the page
#             references, in the order pagepack fetches them (images, stylesheets,
#             scripts), over one kept-alive connection
#   pagepack  build/pagepack saving the page
# Prints both median wall times, their ratio, pagepack's peak resident set size and the
# size of the file it wrote. Targets: ratio at most 1.15; peak RSS at most three times the
# result's size plus 16 MB.
#
# Needs nginx, curl, time and python3 (scripts/deps.sh bench) and a built build/pagepack
# (scripts/build.sh --target pagepack); PAGEPACK names another program to time instead.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/bench/nginx.sh"
runs="${1:-7}"
[[ "$runs" =~ ^[1-9][0-9]?$ ]] || { echo "Usage: $0 [RUNS] (1 to 99)" >&2; exit 2; }
binary="${PAGEPACK:-$root/build/pagepack}"
[[ -x "$binary" ]] || { echo "end_to_end: build $binary first (scripts/build.sh)" >&2; exit 1; }
for tool in nginx curl /usr/bin/time python3; do
  command -v "$tool" >/dev/null || { echo "end_to_end: $tool is missing (scripts/deps.sh bench)" >&2; exit 1; }
done

work="$(mktemp -d)"
nginx_pid=""
cleanup() {
  if [[ -n "$nginx_pid" ]]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
# nginx's workers may run as another user: they must be able to read the site.
chmod 755 "$work"

# The site (bench/site.py), and the list of references in the order pagepack fetches them.
python3 "$root/bench/site.py" large "$work/site" "$work/references"
chmod -R a+rX "$work/site"

port="$(free_port)"
serve_folder "$work/nginx" "$work/site" "$port" 64

base="http://127.0.0.1:$port"
for _ in $(seq 1 100); do
  curl -sf -o /dev/null "$base/index.html" && break
  kill -0 "$nginx_pid" 2>/dev/null || { cat "$work/nginx/error.log" >&2; exit 1; }
  sleep 0.1
done
curl -sf -o /dev/null "$base/index.html" || { echo "end_to_end: nginx did not answer" >&2; exit 1; }

# The floor's curl configuration: the page, then every reference, each thrown away.
{
  echo "silent"
  echo "fail"
  echo "url = \"$base/index.html\""
  echo "output = \"/dev/null\""
  while read -r reference; do
    echo "url = \"$base/$reference\""
    echo "output = \"/dev/null\""
  done <"$work/references"
} >"$work/floor.curl"

# Runs a command under /usr/bin/time -v; prints its wall time in seconds, and leaves its
# report in $work/time.txt.
timed() {
  local start end
  start=$(date +%s%N)
  /usr/bin/time -v -o "$work/time.txt" "$@" >/dev/null
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.4f\n", ns / 1e9 }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

floor_times=()
pagepack_times=()
peak_kb=0
result_size=0
for run in $(seq 1 "$runs"); do
  # The last run's result is removed, and what that leaves for the disk to do
  # is done, before either side is timed.
  rm -rf "$work/out"
  mkdir "$work/out"
  sync
  floor_times+=("$(timed curl -K "$work/floor.curl")")
  pagepack_times+=("$(timed "$binary" -url "$base/index.html" -target "$work/out")")
  kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")
  (( kb > peak_kb )) && peak_kb=$kb
  result_size=$(stat -c %s "$work/out"/*)
  echo "run $run: floor ${floor_times[-1]} s, pagepack ${pagepack_times[-1]} s" >&2
done

page_size=$(stat -c %s "$work/site/index.html")
floor=$(printf '%s\n' "${floor_times[@]}" | median)
pagepack=$(printf '%s\n' "${pagepack_times[@]}" | median)
awk -v floor="$floor" -v pagepack="$pagepack" -v kb="$peak_kb" -v result="$result_size" \
    -v page="$page_size" -v refs="$(wc -l <"$work/references")" -v runs="$runs" 'BEGIN {
  ratio = pagepack / floor
  rss = kb * 1024
  limit = 3 * result + 16 * 1048576
  printf "page: %.2f MB, %d references; medians of %d runs\n", page / 1048576, refs, runs
  printf "floor (curl, one connection): %.3f s\n", floor
  printf "pagepack:                     %.3f s\n", pagepack
  printf "ratio:                        %.3f (target at most 1.15: %s)\n", ratio, ratio <= 1.15 ? "met" : "MISSED"
  printf "peak RSS:                     %.1f MB (target at most %.1f MB: %s)\n", rss / 1048576, limit / 1048576, rss <= limit ? "met" : "MISSED"
  printf "result size:                  %.1f MB\n", result / 1048576
}'
