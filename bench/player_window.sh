#!/usr/bin/env bash
# The whole player as one program (in-process engine + libVLC + window):
# its CPU while it plays the simulator's channel for SECONDS, and the time
# from a channel change (the Right / Left arrow) to the new channel's first
# picture on screen. Runs on a display of its own (Xvfb) against
# operator-sim; prints figures and asserts nothing. Run by hand:
#   bench/player_window.sh [BUILD_DIR] [SECONDS] [CHANGES]
# Defaults: build/, 60 s, 6 changes. The CPU figure is process CPU time
# (user + system, all threads) over wall time: 100% is one core.
# Runs itself inside scripts/netns, so nothing leaves this machine.
set -euo pipefail

. "$(dirname "$0")/benchlib.sh"
bench_usage "$@"
bench_in_netns "$@"

build=${1:-$bench_top/build}
seconds=${2:-60}
changes=${3:-6}
bench_need Xvfb xdotool "$build/bin/operator-sim" "$build/bin/player-window"

bench_workdir player

# Waits up to $2 seconds for a line matching $3 in file $1; prints it.
wait_line() {
  local file=$1 limit=$2 pattern=$3 i
  for ((i = 0; i < limit * 10; i++)); do
    if grep -m1 -E "$pattern" "$file" 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  return 1
}

Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for ((i = 0; i < 100; i++)); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(head -1 "$work/display")"

"$build/bin/operator-sim" --tracker-port 0 --stun-port 0 --api-port 0 --guide-port 0 --stream-ids 101,102 \
  --ahead 20 --quiet >"$work/sim.log" 2>&1 &
pids+=($!)
tracker=$(wait_line "$work/sim.log" 120 "tracker: udp " | sed -E 's/.*127\.0\.0\.1:([0-9]+).*/\1/')
[ -n "$tracker" ] || { echo "operator-sim did not start" >&2; exit 1; }

printf 'audio_output = adummy\nreachability_pin = 0\n' >"$work/app.conf"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
DISPLAY=$display TAVIK_APP_CONFIG=$work/app.conf XDG_CONFIG_HOME=$work XDG_DATA_HOME=$work \
  "$build/bin/player-window" --tracker "127.0.0.1:$tracker" --http-port "$port" --streams 101,102 \
  >"$work/player.log" 2>/dev/null &
player=$!
pids+=($player)
wait_line "$work/player.log" 60 "first frame 101" >/dev/null || { echo "no picture" >&2; exit 1; }

# CPU over the playing period.
ticks=$(getconf CLK_TCK)
cpu() { awk '{ print $14 + $15 }' "/proc/$player/stat"; }
c0=$(cpu); t0=$(date +%s.%N)
sleep "$seconds"
c1=$(cpu); t1=$(date +%s.%N)
shown0=$(grep "stream=" "$work/player.log" | tail -1 | sed -E 's/.*shown=([0-9]+).*/\1/')
awk -v c="$((c1 - c0))" -v hz="$ticks" -v a="$t0" -v b="$t1" \
  'BEGIN { printf "player cpu: %.1f%% of one core over %.0f s (engine + libVLC + window)\n", 100 * c / hz / (b - a), b - a }'
echo "player pictures drawn so far: $shown0"

# Channel changes: Right to 102, Left back to 101, and so on.
window=$(DISPLAY=$display xdotool search --sync --name 'Tavik player' | head -1)
DISPLAY=$display xdotool windowfocus --sync "$window" 2>/dev/null || true
for ((n = 0; n < changes; n++)); do
  if ((n % 2 == 0)); then key=Right; id=102; else key=Left; id=101; fi
  before=$(grep -c "first frame $id" "$work/player.log" || true)
  DISPLAY=$display xdotool key --clearmodifiers "$key"
  for ((i = 0; i < 300; i++)); do
    [ "$(grep -c "first frame $id" "$work/player.log" || true)" -gt "$before" ] && break
    sleep 0.1
  done
  sleep 2
done
grep "first frame" "$work/player.log" | tail -n +2 | sed -E 's/.*first frame ([0-9]+) ms=([0-9]+).*/\2/' | sort -n |
  awk '{ v[NR] = $1; s += $1 } END {
    if (NR == 0) { print "channel change to first picture: none measured"; exit }
    printf "channel change to first picture: %d changes, median %d ms, min %d ms, max %d ms, mean %.0f ms\n",
      NR, v[int((NR + 1) / 2)], v[1], v[NR], s / NR }'
