#!/usr/bin/env bash
# Batch benchmark: many small pages saved one process each, several at a time.
#
# Usage: bench/batch.sh [OPTION]... [RUNS]
#   RUNS, --runs N   timed rounds of every side (default 3); the medians are compared
#   --pages N        small pages in a batch (default 2000)
#   --jobs N         processes at once (default 8, as xargs -P 8)
#
# Environment:
#   PAGEPACK        the program to time (default build/pagepack)
#   PAGEPACK_OTHER  a second program, timed in the same rounds (to compare two builds)
#
# Generates a site in a temporary folder: N small pages (8 to 16 KB of text, each with 4
# images, 1 stylesheet and 1 external script picked from a shared set of 40 images of 1
# to 8 KB, 8 stylesheets and 8 scripts of 2 to 6 KB), served by nginx on 127.0.0.1 (its
# own configuration, started here and stopped by its PID at the end). Each round times,
# in an order that turns with the round, a whole batch of every side: xargs -P JOBS
# starting one process per page, each saving (or fetching) that page alone:
#   pagepack  the program saving the page into a folder of its own for the batch
#   other     PAGEPACK_OTHER likewise, when set
#   floor     one curl process per page fetching the page and the 6 references it holds
#             (the addresses pagepack fetches), one after another over one kept-alive
#             connection, bodies thrown away
# Before each batch the last results are removed and `sync` lets the disk finish with
# them. A result holding a MISSING marker, a missing result or a process that fails
# fails the benchmark. Prints the median pages per second of every side and the medians
# of the per-round ratios pagepack/floor and pagepack/other (pages per second; above 1
# pagepack saves more pages a second).
#
# Needs nginx, curl, xargs and python3 (scripts/deps.sh bench) and a built build/pagepack
# (scripts/build.sh --target pagepack).
set -euo pipefail
export LC_ALL=C

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/bench/nginx.sh"
usage() {
  sed -n '2,/^set /{/^#/s/^# \{0,1\}//p}' "${BASH_SOURCE[0]}" >&2
  exit 2
}
fail() { echo "batch: $*" >&2; exit 1; }

runs=3
pages=2000
jobs=8
while [[ $# -gt 0 ]]; do
  case "$1" in
    --runs) [[ $# -ge 2 ]] || usage; runs="$2"; shift 2 ;;
    --pages) [[ $# -ge 2 ]] || usage; pages="$2"; shift 2 ;;
    --jobs) [[ $# -ge 2 ]] || usage; jobs="$2"; shift 2 ;;
    -h|--help) usage ;;
    [0-9]*) runs="$1"; shift ;;
    *) usage ;;
  esac
done
[[ "$runs" =~ ^[1-9][0-9]?$ ]] || fail "RUNS must be 1 to 99"
[[ "$pages" =~ ^[1-9][0-9]{0,4}$ ]] || fail "--pages must be 1 to 99999"
[[ "$jobs" =~ ^[1-9][0-9]?$ ]] || fail "--jobs must be 1 to 99"

binary="${PAGEPACK:-$root/build/pagepack}"
other="${PAGEPACK_OTHER:-}"
[[ -x "$binary" ]] || fail "build $binary first (scripts/build.sh --target pagepack)"
[[ -z "$other" || -x "$other" ]] || fail "PAGEPACK_OTHER=$other is not a program"
binary="$(realpath "$binary")"
[[ -z "$other" ]] || other="$(realpath "$other")"
for tool in nginx curl xargs python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps.sh bench)"
done

work="$(mktemp -d)"
nginx_pid=""
cleanup() {
  trap - EXIT INT TERM
  if [[ -n "$nginx_pid" ]]; then
    kill "$nginx_pid" 2>/dev/null || true
    wait "$nginx_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# nginx's workers may run as another user: they must be able to read the site.
chmod 755 "$work"

port="$(free_port)"
base="http://127.0.0.1:$port"

# The site: SITE/p/N.html, the shared resources, and for every page the floor's curl
# configuration, SITE/curl/N.curl (the page, then its references in pagepack's order).
python3 - "$work/site" "$pages" "$base" <<'EOF'
import os, random, sys
site, pages, base = sys.argv[1], int(sys.argv[2]), sys.argv[3]
rng = random.Random(28)
for folder in ("p", "img", "css", "js", "curl"):
    os.makedirs(os.path.join(site, folder))
# A PNG signature is all the program looks at; the rest is filler.
for i in range(40):
    with open(f"{site}/img/{i}.png", "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + rng.randbytes(rng.randint(1024, 8192)))
for i in range(8):
    with open(f"{site}/css/{i}.css", "w") as f:
        f.write("".join(f".c{i}-{n} {{ margin: {n}px; }}\n" for n in range(rng.randint(80, 240))))
    with open(f"{site}/js/{i}.js", "w") as f:
        f.write("".join(f"function f{i}_{n}() {{ return {n}; }}\n" for n in range(rng.randint(60, 180))))
words = "the page of a site holds text between its images and its links".split()
for n in range(pages):
    images = [rng.randrange(40) for _ in range(4)]
    css, js = rng.randrange(8), rng.randrange(8)
    body = []
    for image in images:
        text = " ".join(rng.choice(words) for _ in range(rng.randint(250, 500)))
        body.append(f"<p>{text}</p>\n<img src=\"../img/{image}.png\" alt=\"{image}\">\n")
    with open(f"{site}/p/{n}.html", "w") as f:
        f.write(f"<html><head><title>{n}</title>\n"
                f"<link rel=\"stylesheet\" href=\"../css/{css}.css\">\n</head><body>\n"
                + "".join(body) + f"<script src=\"../js/{js}.js\"></script>\n</body></html>\n")
    addresses = [f"p/{n}.html"] + [f"img/{i}.png" for i in images] + [f"css/{css}.css", f"js/{js}.js"]
    with open(f"{site}/curl/{n}.curl", "w") as f:
        f.write("silent\nfail\n" + "".join(f"url = \"{base}/{a}\"\noutput = \"/dev/null\"\n"
                                           for a in addresses))
EOF
chmod -R a+rX "$work/site"
seq 0 $((pages - 1)) >"$work/pages"

serve_folder "$work/nginx" "$work/site" "$port" 1024
for _ in $(seq 1 100); do
  curl -sf -o /dev/null "$base/p/0.html" && break
  kill -0 "$nginx_pid" 2>/dev/null || { cat "$work/nginx/error.log" >&2; exit 1; }
  sleep 0.1
done
curl -sf -o /dev/null "$base/p/0.html" || fail "nginx did not answer"
# Untimed: every address answers, and the files are read once.
xargs -P "$jobs" -I{} curl -K "$work/site/curl/{}.curl" <"$work/pages" || fail "an address does not answer"

# Times one batch of SIDE (pagepack, other or floor); prints its pages per second.
batch() {
  local side="$1" program="" start end
  rm -rf "$work/out"
  mkdir "$work/out"
  sync
  start=$(date +%s%N)
  case "$side" in
    floor) xargs -P "$jobs" -I{} curl -K "$work/site/curl/{}.curl" <"$work/pages" ;;
    *)
      [[ "$side" == pagepack ]] && program="$binary" || program="$other"
      xargs -P "$jobs" -I{} "$program" -url "$base/p/{}.html" -target "$work/out" \
        <"$work/pages" >/dev/null
      ;;
  esac || fail "a process of the $side batch failed"
  end=$(date +%s%N)
  if [[ "$side" != floor ]]; then
    local saved
    saved=$(find "$work/out" -name '*.htm' | wc -l)
    (( saved == pages )) || fail "the $side batch saved $saved of $pages pages"
    ! grep -rlq 'MISSING' "$work/out" || fail "a result of the $side batch holds a MISSING marker"
  fi
  awk -v ns=$((end - start)) -v pages="$pages" 'BEGIN { printf "%.2f\n", pages / (ns / 1e9) }'
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

sides=(pagepack floor)
[[ -z "$other" ]] || sides=(pagepack other floor)
declare -A rate
floor_ratios=()
other_ratios=()
for run in $(seq 1 "$runs"); do
  # The order turns with the round, so that no side always follows the same one.
  order=("${sides[@]:$(( (run - 1) % ${#sides[@]} ))}" "${sides[@]:0:$(( (run - 1) % ${#sides[@]} ))}")
  line="round $run:"
  for side in "${order[@]}"; do
    rate[$side]="$(batch "$side")"
    line+=" $side ${rate[$side]}"
  done
  echo "$line pages/s" >&2
  floor_ratios+=("$(awk -v a="${rate[pagepack]}" -v b="${rate[floor]}" 'BEGIN { printf "%.4f\n", a / b }')")
  [[ -z "$other" ]] || other_ratios+=("$(awk -v a="${rate[pagepack]}" -v b="${rate[other]}" 'BEGIN { printf "%.4f\n", a / b }')")
  rates_pagepack+=("${rate[pagepack]}")
  rates_floor+=("${rate[floor]}")
  [[ -z "$other" ]] || rates_other+=("${rate[other]}")
done

echo "$pages pages, $jobs at a time; medians of $runs rounds (pages per second)"
printf 'floor (one curl per page): %s\n' "$(printf '%s\n' "${rates_floor[@]}" | median)"
printf 'pagepack:                  %s\n' "$(printf '%s\n' "${rates_pagepack[@]}" | median)"
[[ -z "$other" ]] || printf 'other:                     %s\n' "$(printf '%s\n' "${rates_other[@]}" | median)"
printf 'pagepack/floor:            %s\n' "$(printf '%s\n' "${floor_ratios[@]}" | median)"
[[ -z "$other" ]] || printf 'pagepack/other:            %s (target at least 0.95)\n' "$(printf '%s\n' "${other_ratios[@]}" | median)"
