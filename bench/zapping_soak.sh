#!/usr/bin/env bash
# A long evening of zapping: the whole application (tavik: logon, side
# panel, guide, logos, in-process engine, libVLC, window) on a display of
# its own (Xvfb) against operator-sim, changing channel CHANGES times with
# the arrow keys (Right to the end of the list, then Left to its start, and
# so on), one change every INTERVAL seconds. After each change it
# prints the application's resident memory (VmRSS), then a summary: the
# figure after the warm-up (the first WARMUP changes), at the end, and the
# growth per change between them. Prints figures and asserts nothing. Run
# by hand:
#   bench/zapping_soak.sh [BUILD_DIR] [CHANGES] [INTERVAL] [WARMUP]
# Defaults: build/, 100 changes, 4 s apart, 10 of warm-up; the simulator
# serves TAVIK_SOAK_CHANNELS channels (3 by default). With
# TAVIK_SOAK_WRAPPER set (for example "heaptrack -o /tmp/soak"), tavik runs
# under that command. Runs itself inside scripts/netns: nothing leaves this
# machine.
set -euo pipefail

. "$(dirname "$0")/benchlib.sh"
bench_in_netns "$@"

build=${1:-$bench_top/build}
changes=${2:-100}
interval=${3:-4}
warmup=${4:-10}
bench_need Xvfb xdotool "$build/bin/operator-sim" "$build/bin/tavik"

bench_workdir soak

Xvfb -displayfd 3 -screen 0 1280x900x24 -nolisten tcp 3>"$work/display" 2>/dev/null &
pids+=($!)
for ((i = 0; i < 100; i++)); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(head -1 "$work/display")"

ids=$(seq -s, 101 $((100 + ${TAVIK_SOAK_CHANNELS:-3})))
"$build/bin/operator-sim" --tracker-port 0 --stun-port 0 --api-port 0 --guide-port 0 --clip-port 0 \
  --stream-ids "$ids" --ahead 20 --quiet >"$work/sim.log" 2>&1 &
pids+=($!)
bench_wait_line "$work/sim.log" "api http://" 120 || { echo "operator-sim did not start" >&2; exit 1; }
api=$(grep -m1 "api http://" "$work/sim.log" | sed -E 's/.*api (http:[^ ]*).*/\1/')

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
printf 'api_base = %s\nreachability_pin = 0\naudio_output = adummy\n' "$api" >"$work/app.conf"
printf 'http_port = %s\n' "$port" >"$work/engine.conf"
mkdir -p "$work/config/tavik" "$work/data"
# The first-run tips were seen: the application goes straight to logon.
echo '{"GestureTipsImages": true}' >"$work/config/tavik/defaults.json"
DISPLAY=$display TAVIK_APP_CONFIG=$work/app.conf TAVIK_ENGINE_CONFIG=$work/engine.conf \
  XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data \
  ${TAVIK_SOAK_WRAPPER:-} "$build/bin/tavik" >"$work/tavik.log" 2>/dev/null &
launcher=$!
pids+=($launcher)
bench_wait_line "$work/tavik.log" "frames shown" 120 || { echo "no picture" >&2; tail "$work/tavik.log" >&2; exit 1; }
# The application itself (under a wrapper, its child; never another
# user's tavik).
app=$launcher
[ "$(cat /proc/$launcher/comm)" = tavik ] || app=$(pgrep -n -x -P "$launcher" tavik || echo "$launcher")
[ "$app" = "$launcher" ] || pids+=($app)

rss() { awk '/^VmRSS/ { print $2 }' "/proc/$app/status"; }
window=$(DISPLAY=$display xdotool search --sync --name 'Tavik' | head -1)
channels=$(grep -m1 "logged on:" "$work/tavik.log" | sed -E 's/.*: ([0-9]+) channels.*/\1/')
echo "start: rss $(($(rss) / 1024)) MiB, $channels channels"
declare -a figures
key=Right
at=1
for ((n = 1; n <= changes; n++)); do
  # The list does not wrap: turn at its ends.
  if [ "$key" = Right ] && ((at >= channels)); then key=Left; fi
  if [ "$key" = Left ] && ((at <= 1)); then key=Right; fi
  if [ "$key" = Right ]; then at=$((at + 1)); else at=$((at - 1)); fi
  DISPLAY=$display xdotool windowfocus --sync "$window" 2>/dev/null || true
  DISPLAY=$display xdotool key --clearmodifiers "$key"
  sleep "$interval"
  r=$(rss)
  figures[$n]=$r
  seen=$(($(grep -c '^playing:' "$work/tavik.log") - 1))
  printf 'change %3d: rss %d MiB (%d changes seen)\n' "$n" $((r / 1024)) "$seen"
done
frames=$(grep "frames shown" "$work/tavik.log" | tail -1)
base=${figures[$warmup]}
last=${figures[$changes]}
awk -v b="$base" -v l="$last" -v w="$warmup" -v c="$changes" 'BEGIN {
  printf "after %d changes (warm-up): %.1f MiB; after %d: %.1f MiB; growth %.1f KiB per change\n",
    w, b / 1024, c, l / 1024, (l - b) / (c - w) }'
echo "last progress line: $frames"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
