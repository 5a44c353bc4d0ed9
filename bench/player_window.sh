#!/usr/bin/env bash
# The whole player as one program (in-process engine + libVLC + window):
# its CPU while it plays the simulator's channel for SECONDS (side panel
# open), the time from a channel change (the Right / Left arrow) to the new
# channel's first picture on screen, and its CPU with a still picture (the
# simulator stopped with SIGSTOP: the picture stops; the signal-lost view
# is set to come 12 s later, so that 5 s of a still picture are measured
# first), then with the signal-lost view and its spinner. Then, on the
# same channel and window size, the yardsticks: engine-host with the
# headless vlc-harness, and engine-host with mpv's X11 output (software
# scaling, as under Xvfb; mpv is not in scripts/setup: apt-get install
# mpv), printed as ratios; with mpv, the player and engine-host + mpv are
# also measured side by side over the same seconds. Runs on a display of
# its own (Xvfb) against operator-sim; prints figures and asserts nothing.
# Run by hand:
#   bench/player_window.sh [BUILD_DIR] [SECONDS] [CHANGES]
# Defaults: build/, 60 s, 6 changes. The CPU figure is process CPU time
# (user + system, all threads) over wall time: 100% is one core. The load
# average is printed with the figures: on a shared machine they are noisy.
# Runs itself inside scripts/netns, so nothing leaves this machine.
set -euo pipefail

. "$(dirname "$0")/benchlib.sh"
bench_usage "$@"
bench_in_netns "$@"

build=${1:-$bench_top/build}
seconds=${2:-60}
changes=${3:-6}
bench_need Xvfb xdotool curl "$build/bin/operator-sim" "$build/bin/player-window" "$build/bin/engine-host" \
  "$build/bin/vlc-harness"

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

# Wide enough for the player and mpv side by side (the player is centred).
bench_xvfb 2900x600

"$build/bin/operator-sim" --tracker-port 0 --stun-port 0 --api-port 0 --guide-port 0 --stream-ids 101,102 \
  --ahead 20 --quiet >"$work/sim.log" 2>&1 &
sim=$!
pids+=($sim)
tracker=$(wait_line "$work/sim.log" 120 "tracker: udp " | sed -E 's/.*127\.0\.0\.1:([0-9]+).*/\1/')
[ -n "$tracker" ] || { echo "operator-sim did not start" >&2; exit 1; }

printf 'audio_output = adummy\nreachability_pin = 0\nsignal_lost_ms = 12000\n' >"$work/app.conf"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
size=960x540
DISPLAY=$display TAVIK_APP_CONFIG=$work/app.conf XDG_CONFIG_HOME=$work XDG_DATA_HOME=$work \
  "$build/bin/player-window" --tracker "127.0.0.1:$tracker" --http-port "$port" --streams 101,102 --size "$size" \
  >"$work/player.log" 2>/dev/null &
player=$!
pids+=($player)
wait_line "$work/player.log" 60 "first frame 101" >/dev/null || { echo "no picture" >&2; exit 1; }

# CPU of the processes given, in % of one core, over $1 seconds.
ticks=$(getconf CLK_TCK)
cpu_of() {
  local secs=$1 p c0=0 c1=0 t0 t1
  shift
  for p in "$@"; do c0=$((c0 + $(awk '{ print $14 + $15 }' "/proc/$p/stat"))); done
  t0=$(date +%s.%N)
  sleep "$secs"
  for p in "$@"; do c1=$((c1 + $(awk '{ print $14 + $15 }' "/proc/$p/stat"))); done
  t1=$(date +%s.%N)
  awk -v c="$((c1 - c0))" -v hz="$ticks" -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", 100 * c / hz / (b - a) }'
}
shown_now() { grep "stream=" "$work/player.log" | tail -1 | sed -E 's/.*shown=([0-9]+).*/\1/'; }
# Drawings of the views and pictures presented, from the status line.
renders_now() { grep "stream=" "$work/player.log" | tail -1 | sed -E 's/.*renders=([0-9]+).*/\1/'; }
presents_now() { grep "stream=" "$work/player.log" | tail -1 | sed -E 's/.*presents=([0-9]+).*/\1/'; }
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg)"

# CPU over the playing period.
s0=$(shown_now)
r0=$(renders_now)
tavik_cpu=$(cpu_of "$seconds" "$player")
s1=$(shown_now)
r1=$(renders_now)
echo "player cpu: $tavik_cpu% of one core over $seconds s playing, $size, panel open (engine + libVLC + window)"
echo "pictures shown while playing: $(((s1 - s0) / seconds)) a second; views drawn: $((r1 - r0)) in $seconds s"

# Side by side: engine-host + mpv play the same channel in a window of the
# same size beside the player, and both are measured over the same
# seconds, so that whatever else the machine does weighs on both alike.
if command -v mpv >/dev/null; then
  "$build/bin/engine-host" --tracker "127.0.0.1:$tracker" --http-port 0 >"$work/engine-side.log" 2>&1 &
  side_engine=$!
  pids+=($side_engine)
  if bench_wait_line "$work/engine-side.log" 'control http://' 60 >/dev/null; then
    side_base=$(grep -o 'control http://127\.0\.0\.1:[0-9]*' "$work/engine-side.log" | head -1 | sed 's/control //')
    curl -sS -o /dev/null "$side_base/ctrl/play?streamid=101"
    sleep 0.25
    DISPLAY=$display mpv --no-config --really-quiet --vo=x11 --ao=null --geometry="$size+1940+0" \
      --autofit="$size" --force-window=yes "$side_base/" >"$work/mpv-side.log" 2>&1 &
    side_mpv=$!
    pids+=($side_mpv)
    sleep 8
    side=$(mktemp)
    cpu_of "$seconds" "$player" >"$side" &
    side_pair=$(cpu_of "$seconds" "$side_engine" "$side_mpv")
    wait $!
    side_player=$(cat "$side")
    rm -f "$side"
    echo "side by side over the same $seconds s: player $side_player%, engine-host + mpv --vo=x11 ($size) $side_pair%"
    awk -v t="$side_player" -v m="$side_pair" 'BEGIN { if (m > 0) printf "ratio player / (engine-host + mpv), side by side: %.2f\n", t / m }'
    kill "$side_mpv" "$side_engine" 2>/dev/null || true
    wait "$side_mpv" "$side_engine" 2>/dev/null || true
  else
    echo "side by side: engine-host did not start"
  fi
fi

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

# A still picture: the simulator stopped (SIGSTOP), the engine plays out
# what it holds, then no new frame comes. Measured from when the decoded
# count stops rising, for 5 s (the signal-lost view comes 12 s after the
# last frame, by the setting above; the views drawn tell that it did not),
# then with the signal-lost view up.
frames_now() { grep "stream=" "$work/player.log" | tail -1 | sed -E 's/.*frames=([0-9]+).*/\1/'; }
kill -STOP "$sim"
last=$(frames_now); still=0
for ((i = 0; i < 120; i++)); do
  sleep 1
  now=$(frames_now)
  if [ "$now" = "$last" ]; then still=1; break; fi
  last=$now
done
if ((still)); then
  s0=$(shown_now)
  r0=$(renders_now)
  p0=$(presents_now)
  still_cpu=$(cpu_of 5 "$player")
  sleep 1
  s1=$(shown_now)
  r1=$(renders_now)
  p1=$(presents_now)
  echo "player cpu, still picture, panel open: $still_cpu% of one core over 5 s (in about 6 s: pictures shown $((s1 - s0)), views drawn $((r1 - r0)), presents $((p1 - p0)))"
  bench_wait_line "$work/player.log" "lost=1" 20 >/dev/null || true
  sleep 1
  echo "player cpu, signal-lost view (spinner), panel open: $(cpu_of 5 "$player")% of one core"
else
  echo "player cpu, still picture: the picture never stopped"
fi
kill -CONT "$sim"
kill "$player" 2>/dev/null || true
wait "$player" 2>/dev/null || true

# The yardsticks on the same channel: engine-host + vlc-harness, then
# engine-host + mpv in a window of the same size.
"$build/bin/engine-host" --tracker "127.0.0.1:$tracker" --http-port 0 >"$work/engine.log" 2>&1 &
engine=$!
pids+=($engine)
bench_wait_line "$work/engine.log" 'control http://' 60 >/dev/null || { echo "engine-host did not start" >&2; exit 1; }
base=$(grep -o 'control http://127\.0\.0\.1:[0-9]*' "$work/engine.log" | head -1 | sed 's/control //')
curl -sS -o /dev/null "$base/ctrl/play?streamid=101"
sleep 0.25
"$build/bin/vlc-harness" "$base" --quiet >"$work/harness.log" 2>&1 &
harness=$!
pids+=($harness)
sleep 8
pair_cpu=$(cpu_of "$seconds" "$engine" "$harness")
echo "engine-host + vlc-harness cpu: $pair_cpu% of one core over $seconds s"
kill "$harness" 2>/dev/null || true
wait "$harness" 2>/dev/null || true
mpv_cpu=
if command -v mpv >/dev/null; then
  DISPLAY=$display mpv --no-config --really-quiet --vo=x11 --ao=null --geometry="$size" --autofit="$size" \
    --force-window=yes "$base/" >"$work/mpv.log" 2>&1 &
  mpvp=$!
  pids+=($mpvp)
  sleep 8
  mpv_cpu=$(cpu_of "$seconds" "$engine" "$mpvp")
  echo "engine-host + mpv --vo=x11 ($size) cpu: $mpv_cpu% of one core over $seconds s"
else
  echo "mpv: not installed (apt-get install mpv), no figure"
fi
awk -v t="$tavik_cpu" -v p="$pair_cpu" -v m="$mpv_cpu" 'BEGIN {
  if (p > 0) printf "ratio player / (engine-host + vlc-harness): %.2f\n", t / p
  if (m != "" && m > 0) printf "ratio player / (engine-host + mpv): %.2f\n", t / m }'
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
