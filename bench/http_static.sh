#!/usr/bin/env bash
# Requests per second for one small static file, the engine's HTTP server
# against nginx (one worker, same file), both on loopback, measured with ab
# (HTTP/1.0, no keep-alive). Prints figures; asserts nothing. Run by hand:
#   bench/http_static.sh [BUILD_DIR] [REQUESTS] ["CONCURRENCY ..."]
# BUILD_DIR defaults to build/ and must hold bin/bench_http_static_server;
# the default concurrencies are 16 and 64.
# Runs itself inside scripts/netns, so nothing leaves this machine.
set -euo pipefail

. "$(dirname "$0")/benchlib.sh"
bench_usage "$@"
bench_in_netns "$@"

build=${1:-$bench_top/build}
requests=${2:-20000}
concurrencies=${3:-16 64}
server="$build/bin/bench_http_static_server"
nginx_port=18080
bench_need ab nginx "$server"

bench_workdir http

# The file: 1 KB, a typical small page.
mkdir -p "$work/root/www"
head -c 1024 /dev/urandom | base64 -w 76 | head -c 1024 >"$work/root/www/small.html"
chmod -R a+rX "$work"

# ab gives up on the first connection that is refused (the engine's server
# refuses what exceeds its socket cap at once): the run is then reported as
# aborted, with ab's reason, instead of a figure.
rps() {  # URL CONCURRENCY -> "requests-per-second failed-requests", or "aborted -"
  local out
  out=$(ab -q -r -n "$requests" -c "$2" "$1" 2>&1) || true
  if ! grep -q '^Requests per second' <<<"$out"; then
    echo "ab -c $2 against $1 aborted: $(grep -m1 -E 'apr_|rror' <<<"$out")" >&2
    echo "aborted -"
    return
  fi
  awk '/^Requests per second/ {r = $4} /^Failed requests/ {f = $3} /^Non-2xx/ {f += $3} END {print r, f + 0}' <<<"$out"
}

# Ours.
"$server" "$work/root" >"$work/server.out" &
pids+=($!)
for _ in $(seq 100); do grep -q '^port ' "$work/server.out" 2>/dev/null && break; sleep 0.05; done
port=$(awk '/^port / {print $2}' "$work/server.out")
[ -n "$port" ] || { echo "server did not start" >&2; exit 1; }
curl -fsS --http1.0 "http://127.0.0.1:$port/www/small.html" | cmp -s - "$work/root/www/small.html" \
  || { echo "server answered wrongly" >&2; exit 1; }
ab -q -n 1000 -c 4 "http://127.0.0.1:$port/www/small.html" >/dev/null 2>&1 || true  # warm-up
declare -A ours theirs
for c in $concurrencies; do ours[$c]=$(rps "http://127.0.0.1:$port/www/small.html" "$c"); done

# nginx, one worker, same file.
write_nginx_conf "$work" "$nginx_port" "$work/root"
nginx -c "$work/nginx.conf" -e "$work/nginx-error.log" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do curl -fsS -o /dev/null "http://127.0.0.1:$nginx_port/www/small.html" 2>/dev/null && break; sleep 0.05; done
ab -q -n 1000 -c 4 "http://127.0.0.1:$nginx_port/www/small.html" >/dev/null 2>&1 || true
for c in $concurrencies; do theirs[$c]=$(rps "http://127.0.0.1:$nginx_port/www/small.html" "$c"); done

for c in $concurrencies; do
  printf 'static file, 1024 bytes, ab -n %d -c %d, no keep-alive\n' "$requests" "$c"
  printf '  tavik  %10s req/s  (%s failed)\n' ${ours[$c]}
  printf '  nginx  %10s req/s  (%s failed)\n' ${theirs[$c]}
  a=${ours[$c]}
  b=${theirs[$c]}
  awk -v a="${a%% *}" -v b="${b%% *}" 'BEGIN { if (a + 0 > 0 && b + 0 > 0) printf "  ratio tavik/nginx %.2f\n", a / b }'
done
