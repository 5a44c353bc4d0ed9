#!/usr/bin/env bash
# Engine cost while streaming: one engine-host joins the simulator's stream
# (at the file's own rate, then at 4 Mbit/s) with one reader taking the TS
# output. For each rate it prints the engine's CPU per stream-second and
# per Mbit/s, measured over SECONDS, and then, when perf is there, the
# engine's hottest functions over another SECONDS. Loopback only (it runs
# itself inside scripts/netns); stops by itself.
#   bench/profile_engine.sh [BUILD_DIR (build)] [SECONDS (20)] [RATES ("0 4000"), kbit/s, 0 = the file's]
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/benchlib.sh
bench_usage "$@"
bench_in_netns "$@"
build=${1:-build}
secs=${2:-20}
rates=${3:-"0 4000"}
bin="$build/bin"
bench_workdir profile
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }

for rate in $rates; do
  pids=()
  "$bin/operator-sim" --tracker-port 0 --stun-port 0 --api-port 0 --guide-port 0 --rate "$rate" --quiet \
    >"$work/sim.log" 2>&1 </dev/null &
  pids+=($!)
  bench_wait_line "$work/sim.log" 'stun: udp ' 120 || { cat "$work/sim.log"; exit 1; }
  tracker=$(grep -o 'tracker: udp 127\.0\.0\.1:[0-9]*' "$work/sim.log" | head -1 | sed 's/.*://')
  stun=$(grep -o 'stun: udp 127\.0\.0\.1:[0-9]*' "$work/sim.log" | head -1 | sed 's/.*://')
  kbps=$(grep -o '([0-9]* kbit/s)' "$work/sim.log" | head -1 | tr -dc '0-9')
  "$bin/engine-host" --stun "127.0.0.1:$stun" --tracker "127.0.0.1:$tracker" --http-port 0 --stream 101 --quiet \
    >"$work/engine.log" 2>/dev/null </dev/null &
  engine=$!
  pids+=($engine)
  bench_wait_line "$work/engine.log" 'control http://' 10 || { tail "$work/engine.log"; exit 1; }
  port=$(grep -o 'control http://127\.0\.0\.1:[0-9]*' "$work/engine.log" | head -1 | sed 's/.*://')
  curl -s -o /dev/null "http://127.0.0.1:$port/ctrl/play?streamid=101"
  curl -s -o /dev/null --max-time $((2 * secs + 15)) "http://127.0.0.1:$port/" &
  pids+=($!)
  sleep 5  # the window's first fill is not the steady state
  t0=$(cpu_ticks "$engine")
  sleep "$secs"
  t1=$(cpu_ticks "$engine")
  hz=$(getconf CLK_TCK)
  awk -v t="$((t1 - t0))" -v hz="$hz" -v s="$secs" -v k="$kbps" 'BEGIN {
    cpu = 100 * t / hz / s;
    printf "stream %d kbit/s: engine CPU %.2f %% (%.2f ms per stream-second), %.2f %% per Mbit/s\n",
           k, cpu, 10 * cpu, cpu / (k / 1000) }'
  if command -v perf >/dev/null 2>&1; then
    perf record -q -F ${PERF_FREQ:-1999} -g -p "$engine" -o "$work/perf.data" -- sleep "$secs" >/dev/null 2>&1 || true
    perf report -q -i "$work/perf.data" --stdio --no-children -g none --sort symbol --percent-limit ${PERF_LIMIT:-1.5} 2>/dev/null |
      sed -n '1,25p' | sed 's/^/    /'
  fi
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
done
