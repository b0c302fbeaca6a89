#!/usr/bin/env bash
# Round-trip benchmark: pagepack against parallel curl over a link with a real delay.
#
# Usage: bench/round_trip.sh [OPTION]... [RUNS]
#   RUNS, --runs N       timed runs of every command on each page (default 5)
#   --large-runs N       timed runs on the large page (default 3, and never more than RUNS)
#   --delays LIST        round-trip delays in milliseconds, comma-separated (default 0,20,100)
#   --pages LIST         realistic, large or both (default realistic,large)
#   --protocols LIST     http, https or both (default http,https)
#   --quick              the realistic page only, 3 runs
#   --timeout SECONDS    the longest one command may take before the run fails (default 600)
#
# Environment:
#   PAGEPACK        the program to time (default build/pagepack)
#   PAGEPACK_OTHER  a second program, timed in the same runs (to compare two builds)
#   DELAY_LINK      the delay program (default build/bench/delay_link)
#
# Makes two network namespaces, the server's and the client's, joined by a veth pair for a
# delay of 0 ms, and otherwise by a TUN device in each that bench/delay_link joins, holding
# every packet for half the round trip each way. nginx serves the two generated pages of
# bench/site.py in the server's namespace: over HTTP/1.1 on port 8080, and over TLS with
# HTTP/2 on port 8443 with a certificate made here for the server's address. In the
# client's namespace, each run times, interleaved and in turn, under /usr/bin/time -v:
#   curl      one curl process fetching the page and every reference it holds (the
#             addresses pagepack fetches, repeats included), bodies thrown away: over HTTP/1.1
#             with --parallel-max 6 (six connections), over HTTPS with --http2 and
#             --parallel-max 100 (one connection, multiplexed)
#   pagepack  the program saving the page; for HTTPS it runs in a mount namespace of its own
#             in which the test certificate stands in for the system's CA bundle
#   other     PAGEPACK_OTHER likewise, when set
#   page      curl fetching the page alone (for reference: what no saving can start before)
# A saved page holding a MISSING marker, or a program that fails, fails the benchmark.
# Prints, per delay, page and protocol, the median wall times, the median of the per-run
# ratios pagepack/curl against its target, pagepack's peak RSS against its bound (three
# times the result plus 16 MB) and the result's size.
#
# Needs root, and iproute2, nginx, curl, openssl, time and python3 (scripts/deps.sh bench),
# and pagepack and delay_link built (scripts/build.sh --target pagepack --target delay_link).
# Everything it makes is removed at the end, on failure and on Ctrl+C too; nothing outside
# its two namespaces is touched.
set -euo pipefail
export LC_ALL=C

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/bench/nginx.sh"
usage() {
  sed -n '2,/^set /{/^#/s/^# \{0,1\}//p}' "${BASH_SOURCE[0]}" >&2
  exit 2
}
fail() { echo "round_trip: $*" >&2; exit 1; }

runs=5
large_runs=3
delays="0,20,100"
pages="realistic,large"
protocols="http,https"
timeout_s=600
while [[ $# -gt 0 ]]; do
  case "$1" in
    --runs) [[ $# -ge 2 ]] || usage; runs="$2"; shift 2 ;;
    --large-runs) [[ $# -ge 2 ]] || usage; large_runs="$2"; shift 2 ;;
    --delays) [[ $# -ge 2 ]] || usage; delays="$2"; shift 2 ;;
    --pages) [[ $# -ge 2 ]] || usage; pages="$2"; shift 2 ;;
    --protocols) [[ $# -ge 2 ]] || usage; protocols="$2"; shift 2 ;;
    --timeout) [[ $# -ge 2 ]] || usage; timeout_s="$2"; shift 2 ;;
    --quick) runs=3; pages=realistic; shift ;;
    -h|--help) usage ;;
    [0-9]*) runs="$1"; shift ;;
    *) usage ;;
  esac
done
[[ "$runs" =~ ^[1-9][0-9]?$ ]] || fail "RUNS must be 1 to 99"
[[ "$large_runs" =~ ^[1-9][0-9]?$ ]] || fail "--large-runs must be 1 to 99"
(( large_runs <= runs )) || large_runs=$runs
[[ "$timeout_s" =~ ^[1-9][0-9]{0,4}$ ]] || fail "--timeout must be 1 to 99999 seconds"
IFS=', ' read -r -a delay_list <<<"$delays"
IFS=', ' read -r -a page_list <<<"$pages"
IFS=', ' read -r -a protocol_list <<<"$protocols"
(( ${#delay_list[@]} > 0 && ${#page_list[@]} > 0 && ${#protocol_list[@]} > 0 )) || usage
for delay in "${delay_list[@]}"; do
  [[ "$delay" =~ ^(0|[1-9][0-9]{0,3})$ ]] || fail "a delay is a round trip of 0 to 9999 ms, not '$delay'"
done
for page in "${page_list[@]}"; do
  [[ "$page" == realistic || "$page" == large ]] || fail "unknown page '$page' (realistic, large)"
done
for protocol in "${protocol_list[@]}"; do
  [[ "$protocol" == http || "$protocol" == https ]] || fail "unknown protocol '$protocol' (http, https)"
done

binary="${PAGEPACK:-$root/build/pagepack}"
other="${PAGEPACK_OTHER:-}"
delay_link="${DELAY_LINK:-$root/build/bench/delay_link}"
[[ -x "$binary" ]] || fail "build $binary first (scripts/build.sh --target pagepack)"
[[ -z "$other" || -x "$other" ]] || fail "PAGEPACK_OTHER=$other is not a program"
binary="$(realpath "$binary")"
[[ -z "$other" ]] || other="$(realpath "$other")"
[[ "$(id -u)" -eq 0 ]] || fail "needs root, for its network and mount namespaces"
for tool in ip nginx curl openssl /usr/bin/time python3 unshare mount timeout; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/deps.sh bench)"
done
for delay in "${delay_list[@]}"; do
  if (( delay > 0 )); then
    [[ -x "$delay_link" ]] || fail "build $delay_link first (scripts/build.sh --target delay_link)"
    [[ -c /dev/net/tun ]] || fail "a delay needs /dev/net/tun"
  fi
done
[[ -f /etc/ssl/certs/ca-certificates.crt ]] || fail "the system CA bundle /etc/ssl/certs/ca-certificates.crt is missing (ca-certificates)"

# ---------------------------------------------------------------------------------------
# What is made here, and its removal.
work="$(mktemp -d)"
server_ns="pagepack-rt-server-$$"
client_ns="pagepack-rt-client-$$"
made_namespaces=()
nginx_pid=""
delay_pid=""
job_pid=""

# Stops a child of ours: SIGTERM, up to 5 s to go, then SIGKILL.
stop() {
  local pid="$1"
  [[ -n "$pid" ]] || return 0
  kill -TERM "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
  for _ in $(seq 1 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  stop "$job_pid"
  stop "$delay_pid"
  stop "$nginx_pid"
  for ns in "${made_namespaces[@]}"; do
    ip netns del "$ns" 2>/dev/null || true
  done
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# nginx's workers may run as another user: they must be able to read the site.
chmod 755 "$work"

# ---------------------------------------------------------------------------------------
# The site: each page in a folder of its own, and its list of references.
server=198.18.0.1  # the range set aside for benchmarks (RFC 2544)
client=198.18.0.2
for page in "${page_list[@]}"; do
  python3 "$root/bench/site.py" "$page" "$work/site/$page" "$work/$page.references"
done
chmod -R a+rX "$work/site"

# The certificate, for the server's address.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj "/CN=$server" -addext "subjectAltName=IP:$server" \
  -keyout "$work/server.key" -out "$work/server.crt" 2>"$work/openssl.log" ||
  { cat "$work/openssl.log" >&2; fail "openssl could not make the certificate"; }

# One curl configuration per page and protocol: the page, then every reference in the
# order pagepack fetches them, each thrown away.
declare -A base=([http]="http://$server:8080" [https]="https://$server:8443")
for page in "${page_list[@]}"; do
  for protocol in "${protocol_list[@]}"; do
    {
      echo "silent"
      echo "show-error"
      echo "fail"
      echo "url = \"${base[$protocol]}/$page/index.html\""
      echo "output = \"/dev/null\""
      while read -r reference; do
        echo "url = \"${base[$protocol]}/$page/$reference\""
        echo "output = \"/dev/null\""
      done <"$work/$page.references"
    } >"$work/$page.$protocol.curl"
  done
done

# ---------------------------------------------------------------------------------------
# The namespaces and the server.
for ns in "$server_ns" "$client_ns"; do
  ip netns add "$ns"
  made_namespaces+=("$ns")
  ip -n "$ns" link set lo up
  # Each connection starts from the system's defaults, not from what an earlier
  # connection (perhaps at another delay) learnt of the path.
  ip netns exec "$ns" sysctl -q -w net.ipv4.tcp_no_metrics_save=1
  # Only IPv4 crosses the link: no router solicitations or other IPv6 chatter.
  ip netns exec "$ns" sysctl -q -w net.ipv6.conf.all.disable_ipv6=1 net.ipv6.conf.default.disable_ipv6=1
done

write_nginx_config "$work/nginx" 1024 <<EOF
  ssl_certificate $work/server.crt;
  ssl_certificate_key $work/server.key;
  ssl_protocols TLSv1.2 TLSv1.3;
  server {
    listen 8080;
    root $work/site;
  }
  server {
    listen 8443 ssl http2;
    root $work/site;
  }
EOF
# ip netns exec runs nginx in place of itself: the PID is nginx's master.
ip netns exec "$server_ns" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -e "$work/nginx/error.log" &
nginx_pid=$!
first_page="${page_list[0]}"
for _ in $(seq 1 100); do
  ip netns exec "$server_ns" curl -sf -o /dev/null "http://127.0.0.1:8080/$first_page/index.html" && break
  kill -0 "$nginx_pid" 2>/dev/null || { cat "$work/nginx/error.log" >&2; fail "nginx did not start"; }
  sleep 0.1
done
ip netns exec "$server_ns" curl -sf -o /dev/null "http://127.0.0.1:8080/$first_page/index.html" ||
  fail "nginx did not answer"

# The link: made for each delay, taken down before the next.
link_up() {
  local delay="$1"
  if (( delay == 0 )); then
    ip -n "$server_ns" link add rt0 type veth peer name rt0 netns "$client_ns"
    ip -n "$server_ns" addr add "$server/30" dev rt0
    ip -n "$client_ns" addr add "$client/30" dev rt0
  else
    "$delay_link" "$server_ns" "$client_ns" rt0 $((delay * 500)) >"$work/delay_link.out" 2>"$work/delay_link.log" &
    delay_pid=$!
    for _ in $(seq 1 100); do
      grep -qx ready "$work/delay_link.out" && break
      kill -0 "$delay_pid" 2>/dev/null || { cat "$work/delay_link.log" >&2; fail "delay_link did not start"; }
      sleep 0.1
    done
    grep -qx ready "$work/delay_link.out" || fail "delay_link did not make its devices"
    ip -n "$server_ns" addr add "$server" peer "$client" dev rt0
    ip -n "$client_ns" addr add "$client" peer "$server" dev rt0
  fi
  # A device's queue holds what its sender has sent until delay_link reads it: room for
  # bursts of a whole congestion window while delay_link waits for a processor.
  for ns in "$server_ns" "$client_ns"; do
    ip -n "$ns" link set rt0 mtu 1500 txqueuelen 10000 up
  done
  local ok=0
  for _ in $(seq 1 50); do
    if ip netns exec "$client_ns" curl -sf -o /dev/null --max-time 5 "${base[http]}/$first_page/index.html"; then
      ok=1
      break
    fi
    sleep 0.1
  done
  (( ok )) || fail "the server does not answer over the link at $delay ms"
}

link_down() {
  local delay="$1"
  if (( delay == 0 )); then
    ip -n "$server_ns" link del rt0
  else
    # Packets the kernel dropped because delay_link did not read them in time.
    local server_drops client_drops
    server_drops=$(ip netns exec "$server_ns" cat /sys/class/net/rt0/statistics/tx_dropped)
    client_drops=$(ip netns exec "$client_ns" cat /sys/class/net/rt0/statistics/tx_dropped)
    stop "$delay_pid"
    delay_pid=""
    sed 's/^/  /' "$work/delay_link.log" >&2
    echo "  the devices' queues dropped $server_drops and $client_drops packets (server's, client's)" >&2
    local lost
    lost=$(awk '{ for (i = 2; i <= NF; i++) if ($i == "dropped,") n += $(i - 1) } END { print n + 0 }' "$work/delay_link.log")
    lost=$((lost + server_drops + client_drops))
    (( lost == 0 )) || link_warnings+="warning: the $delay ms link dropped $lost packets: it was more than a delay"$'\n'
  fi
}

# The round trip the link gives: the best of five TCP connects.
measure_round_trip() {
  local best="" t
  for _ in 1 2 3 4 5; do
    t=$(ip netns exec "$client_ns" curl -s -o /dev/null --max-time 5 -w '%{time_connect}' "${base[http]}/$first_page/css/s0.css")
    if [[ -z "$best" ]] || awk -v a="$t" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$t; fi
  done
  awk -v t="$best" 'BEGIN { printf "%.2f\n", t * 1000 }'
}

# ---------------------------------------------------------------------------------------
# Timing. timed.sh runs in the client's namespace (and a mount namespace of its own), and
# prints the start and end of COMMAND and its status; the namespaces are entered before the
# clock starts, so both sides are timed from their own start.
cat >"$work/timed.sh" <<'EOF'
#!/usr/bin/env bash
# timed.sh [--trust CERT] TIME_FILE OUTPUT_FILE COMMAND...
set -u
if [[ "$1" == --trust ]]; then
  mount --bind "$2" /etc/ssl/certs/ca-certificates.crt || exit 125
  shift 2
fi
time_file="$1" output_file="$2"
shift 2
start=$EPOCHREALTIME
/usr/bin/time -v -o "$time_file" "$@" >"$output_file" 2>&1
status=$?
end=$EPOCHREALTIME
echo "$start $end $status"
EOF

# Runs one command as timed.sh does, bounded by --timeout; sets `wall` (seconds) and
# `status`.
run_timed() {
  timeout -k 5 "$timeout_s" ip netns exec "$client_ns" unshare -m --propagation private \
    bash "$work/timed.sh" "$@" >"$work/timed.result" 2>"$work/timed.errors" &
  job_pid=$!
  local waited=0
  wait "$job_pid" || waited=$?
  job_pid=""
  local start end
  if ! read -r start end status <"$work/timed.result" || [[ -z "${status:-}" ]]; then
    cat "$work/timed.errors" >&2
    fail "could not time '$*' (status $waited; --timeout is $timeout_s s)"
  fi
  wall=$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.4f", e - s }')
}

results="$work/results.tsv"
failures=0
link_warnings=""

# Times one side of one run and records it: delay page protocol run side.
run_side() {
  local delay="$1" page="$2" protocol="$3" run="$4" side="$5"
  local url="${base[$protocol]}/$page/index.html"
  local time_file="$work/time.txt" output="$work/output.txt"
  local rss_kb result_size=0
  case "$side" in
    curl)
      if [[ "$protocol" == http ]]; then
        run_timed "$time_file" "$output" curl --parallel --parallel-max 6 -K "$work/$page.$protocol.curl"
      else
        run_timed "$time_file" "$output" curl --http2 --parallel --parallel-max 100 \
          --cacert "$work/server.crt" -K "$work/$page.$protocol.curl"
      fi
      ;;
    page)
      if [[ "$protocol" == http ]]; then
        run_timed "$time_file" "$output" curl -sS -f -o /dev/null "$url"
      else
        run_timed "$time_file" "$output" curl -sS -f --http2 --cacert "$work/server.crt" -o /dev/null "$url"
      fi
      ;;
    pagepack|other)
      local program="$binary"
      [[ "$side" == pagepack ]] || program="$other"
      # The last result is removed, and what that leaves for the disk to do is done,
      # before the clock starts.
      rm -rf "$work/out"
      mkdir "$work/out"
      sync
      local trust=()
      [[ "$protocol" == http ]] || trust=(--trust "$work/server.crt")
      run_timed "${trust[@]}" "$time_file" "$output" "$program" -url "$url" -target "$work/out"
      ;;
  esac
  rss_kb=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$time_file")
  if [[ "$status" -ne 0 ]]; then
    echo "round_trip: FAILED: $side on the $page page over $protocol at $delay ms, run $run: status $status" >&2
    tail -n 5 "$output" | sed 's/^/  /' >&2
    failures=$((failures + 1))
  elif [[ "$side" == pagepack || "$side" == other ]]; then
    local files=("$work/out"/*)
    if [[ ${#files[@]} -ne 1 || ! -f "${files[0]}" ]]; then
      echo "round_trip: FAILED: $side wrote no result for the $page page over $protocol at $delay ms" >&2
      failures=$((failures + 1))
      status=incomplete
    else
      result_size=$(stat -c %s "${files[0]}")
      local missing skipped
      missing=$(grep -c -F '[MISSING: ' "${files[0]}" || true)
      skipped=$(grep -c '^Skipping ' "$output" || true)
      if (( missing > 0 || skipped > 0 )); then
        echo "round_trip: FAILED: $side left resources out of the $page page over $protocol at $delay ms," \
          "run $run: $missing MISSING markers, $skipped skipped" >&2
        grep '^Skipping ' "$output" | head -n 3 | sed 's/^/  /' >&2 || true
        failures=$((failures + 1))
        status=incomplete
      fi
    fi
    rm -rf "$work/out"
  fi
  printf '%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\t%s\n' "$delay" "$page" "$protocol" "$run" "$side" \
    "$wall" "$rss_kb" "$result_size" "$status" >>"$results"
  printf '  %-8s %8.3f s\n' "$side" "$wall" >&2
}

# ---------------------------------------------------------------------------------------
# The runs: for each delay, run after run, each page and protocol, the sides in an order
# that turns with the run.
sides=(curl pagepack)
[[ -z "$other" ]] || sides+=(other)
"$binary" --help >/dev/null 2>&1 || true
[[ -z "$other" ]] || "$other" --help >/dev/null 2>&1 || true
declare -A round_trip=()
: >"$results"
for delay in "${delay_list[@]}"; do
  link_up "$delay"
  round_trip[$delay]=$(measure_round_trip)
  if (( delay == 0 )); then
    echo "== 0 ms: veth pair; TCP connect ${round_trip[$delay]} ms" >&2
  else
    echo "== $delay ms: delay_link, $((delay * 500)) us each way; TCP connect ${round_trip[$delay]} ms" >&2
  fi
  # One untimed pass of curl over everything: the server's files are read once, and
  # every address is known to answer.
  echo "warming up:" >&2
  for page in "${page_list[@]}"; do
    for protocol in "${protocol_list[@]}"; do
      run_side "$delay" "$page" "$protocol" 0 curl
      [[ "$status" -eq 0 ]] || fail "curl could not fetch the $page page's resources over $protocol"
    done
  done
  for run in $(seq 1 "$runs"); do
    for page in "${page_list[@]}"; do
      [[ "$page" == realistic ]] || (( run <= large_runs )) || continue
      for protocol in "${protocol_list[@]}"; do
        echo "$delay ms, $page, $protocol, run $run:" >&2
        run_side "$delay" "$page" "$protocol" "$run" page
        for (( i = 0; i < ${#sides[@]}; i++ )); do
          run_side "$delay" "$page" "$protocol" "$run" "${sides[(i + run - 1) % ${#sides[@]}]}"
        done
      done
    done
  done
  link_down "$delay"
done

# ---------------------------------------------------------------------------------------
# The report.
round_trips=""
for delay in "${delay_list[@]}"; do round_trips+="$delay=${round_trip[$delay]} "; done
python3 - "$results" "$round_trips" "${other:+1}" <<'EOF'
import statistics, sys

path, round_trips, with_other = sys.argv[1], sys.argv[2].split(), sys.argv[3] == "1"
measured = dict(item.split("=") for item in round_trips)
rows = [line.rstrip("\n").split("\t") for line in open(path) if line.strip()]
walls, rss, result = {}, {}, {}
order = []
for delay, page, protocol, run, side, wall, rss_kb, size, status in rows:
    if run == "0" or status != "0":
        continue
    key = (int(delay), page, protocol)
    if key not in order:
        order.append(key)
    walls.setdefault(key + (side,), {})[int(run)] = float(wall)
    if side in ("pagepack", "other"):
        rss.setdefault(key + (side,), []).append(int(rss_kb) * 1024)
        result.setdefault(key + (side,), []).append(int(size))

def target(delay, protocol):
    if protocol == "http":
        return 1.15 if delay == 0 else 1.05
    return None if delay == 0 else 1.10

def ratio(key, side, against):
    a, b = walls.get(key + (side,), {}), walls.get(key + (against,), {})
    common = sorted(set(a) & set(b))
    return statistics.median(a[r] / b[r] for r in common) if common else None

MB = 1048576
def seconds(key, side):
    values = walls.get(key + (side,), {}).values()
    return f"{statistics.median(values):.3f}" if values else "-"

protocol_names = {"http": "HTTP/1.1, curl 6 connections", "https": "HTTPS HTTP/2, curl 100 streams"}
header = ["delay", "page", "protocol", "runs", "page only s", "curl s", "pagepack s",
          "pagepack/curl", "target"]
if with_other:
    header += ["other s", "other/curl", "other/pagepack"]
header += ["peak RSS MB", "RSS bound MB"]
if with_other:
    header += ["other peak RSS MB", "other RSS bound MB"]
header += ["result MB"]
print()
print("Medians of the complete runs; ratios are medians of the per-run ratios; peak RSS is the")
print("largest of the runs, its bound three times the result plus 16 MB.")
print("TCP connect over the link (best of 5): " +
      ", ".join(f"{d} ms delay: {t} ms" for d, t in measured.items()))
print()
print("| " + " | ".join(header) + " |")
print("|" + "---|" * len(header))
for key in order:
    delay, page, protocol = key
    r = ratio(key, "pagepack", "curl")
    t = target(delay, protocol)
    verdict = "-" if t is None or r is None else f"{t:.2f} {'met' if r <= t else 'MISSED'}"
    line = [f"{delay} ms", page, protocol_names[protocol],
            str(len(walls.get(key + ("pagepack",), {}))), seconds(key, "page"),
            seconds(key, "curl"), seconds(key, "pagepack"),
            "-" if r is None else f"{r:.2f}", verdict]
    if with_other:
        ro, rp = ratio(key, "other", "curl"), ratio(key, "other", "pagepack")
        line += [seconds(key, "other"), "-" if ro is None else f"{ro:.2f}",
                 "-" if rp is None else f"{rp:.2f}"]
    for side in ("pagepack", "other") if with_other else ("pagepack",):
        if key + (side,) not in rss:
            line += ["-", "-"]
            continue
        peak = max(rss[key + (side,)])
        bound = 3 * max(result[key + (side,)]) + 16 * MB
        line += [f"{peak / MB:.1f}", f"{bound / MB:.1f} {'met' if peak <= bound else 'MISSED'}"]
    sizes = result.get(key + ("pagepack",))
    line.append(f"{max(sizes) / MB:.2f}" if sizes else "-")
    print("| " + " | ".join(line) + " |")
EOF

printf '%s' "$link_warnings" >&2
if (( failures > 0 )); then
  echo "round_trip: FAILED: $failures timed commands failed or left resources out (see above)" >&2
  exit 1
fi
