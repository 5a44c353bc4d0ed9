#!/usr/bin/env bash
# Video on demand through "/ctrl/file": throughput (MB/s), time to first
# byte and the engine's CPU time for one whole download from 1, 4 and 16
# test VOD peers (operator-sim), next to nginx serving the same file; then
# the engine's resident memory, sampled each second, while a slow reader
# (curl --limit-rate) reads a file larger than the chunk cache. Prints
# figures; asserts nothing. Run by hand:
#   bench/bench_vod.sh [BUILD_DIR] [FILE_MB] [SLOW_RATE]
# BUILD_DIR defaults to build/ (bin/operator-sim and bin/engine-host);
# FILE_MB defaults to 48 (the cache holds 25.7 MiB); SLOW_RATE to 4M.
# Runs itself inside scripts/netns, so nothing leaves this machine.
set -euo pipefail

. "$(dirname "$0")/benchlib.sh"
bench_usage "$@"
bench_in_netns "$@"

build=${1:-$bench_top/build}
file_mb=${2:-48}
slow_rate=${3:-4M}
sim="$build/bin/operator-sim"
engine="$build/bin/engine-host"
bench_need curl nginx "$sim" "$engine"
file_id=00112233445566778899aabbccddeeff
router_port=21354
http_port=18000
nginx_port=18080
tck=$(getconf CLK_TCK)

bench_workdir vod

mkdir -p "$work/root"
head -c $((file_mb * 1048576)) /dev/urandom >"$work/root/file.bin"
chmod -R a+rX "$work"
size=$(stat -c %s "$work/root/file.bin")

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

start_vod() {  # PEERS
  "$sim" --quiet --tracker-port 0 --api-port 0 --guide-port 0 --stun-port 0 --vod-router-port "$router_port" \
    --vod-peers "$1" --vod-file "$work/root/file.bin" --vod-file-id "$file_id" </dev/null >"$work/sim.out" 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do grep -q '^vod router' "$work/sim.out" 2>/dev/null && break; sleep 0.05; done
  "$engine" --quiet --stun 127.0.0.1:1 --tracker 127.0.0.1:1 --router "127.0.0.1:$router_port" \
    --http-port "$http_port" >"$work/engine.out" 2>&1 &
  engine_pid=$!
  pids+=($engine_pid)
  for _ in $(seq 200); do grep -q 'control http' "$work/engine.out" 2>/dev/null && break; sleep 0.05; done
}

fetch() {  # URL -> "seconds ttfb" and the body in $work/out.bin
  curl -s -o "$work/out.bin" -w '%{time_total} %{time_starttransfer}\n' --max-time 300 "$1"
}

report() {  # NAME SECONDS TTFB CPU_SECONDS
  local ok=different
  cmp -s "$work/out.bin" "$work/root/file.bin" && ok=byte-exact
  awk -v n="$1" -v t="$2" -v f="$3" -v c="$4" -v s="$size" -v ok="$ok" 'BEGIN {
    printf "  %-14s %8.1f MB/s  first byte %6.1f ms  server CPU %6.2f s  (%s)\n", n, s / t / 1e6, f * 1000, c, ok }'
}

printf 'VOD download of %d bytes (segments 1 MiB, chunks 1024 bytes)\n' "$size"
for peers in 1 4 16; do
  start_vod "$peers"
  before=$(cpu_ticks "$engine_pid")
  read -r total ttfb < <(fetch "http://127.0.0.1:$http_port/ctrl/file?fileid=$file_id")
  after=$(cpu_ticks "$engine_pid")
  report "tavik $peers peers" "$total" "$ttfb" "$(awk -v a="$before" -v b="$after" -v t="$tck" 'BEGIN {print (b - a) / t}')"
  bench_stop_all
done

write_nginx_conf "$work" "$nginx_port" "$work/root"
nginx -c "$work/nginx.conf" -e "$work/nginx-error.log" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do curl -fsS -o /dev/null -r 0-0 "http://127.0.0.1:$nginx_port/file.bin" 2>/dev/null && break; sleep 0.05; done
nginx_pid=$(cat "$work/nginx.pid")
nginx_worker=$(pgrep -P "$nginx_pid" | head -1)
before=$(cpu_ticks "$nginx_worker")
read -r total ttfb < <(fetch "http://127.0.0.1:$nginx_port/file.bin")
after=$(cpu_ticks "$nginx_worker")
report "nginx" "$total" "$ttfb" "$(awk -v a="$before" -v b="$after" -v t="$tck" 'BEGIN {print (b - a) / t}')"
bench_stop_all

printf 'slow reader (curl --limit-rate %s) of the whole file, engine RSS each second (4 peers)\n' "$slow_rate"
start_vod 4
curl -s -o "$work/out.bin" --limit-rate "$slow_rate" --max-time 600 \
  "http://127.0.0.1:$http_port/ctrl/file?fileid=$file_id" &
reader=$!
samples=()
while kill -0 "$reader" 2>/dev/null; do
  samples+=("$(awk '/^VmRSS/ {print $2}' "/proc/$engine_pid/status")")
  sleep 1
done
wait "$reader" || true
printf '%s\n' "${samples[@]}" | awk -v n="${#samples[@]}" '
  NR == 1 {min = $1; max = $1; first = $1} {if ($1 < min) min = $1; if ($1 > max) max = $1; last = $1}
  END { printf "  RSS over %d s: first %.1f MiB, min %.1f, max %.1f, last %.1f MiB\n", n, first / 1024, min / 1024, max / 1024, last / 1024 }'
cmp -s "$work/out.bin" "$work/root/file.bin" && echo "  slow reader: byte-exact" || echo "  slow reader: different"
