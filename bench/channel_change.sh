#!/usr/bin/env bash
# Channel changes as a person sees them: player-window (in-process engine,
# libVLC, the window) on Xvfb under a window manager (jwm) against
# operator-sim, with stress-ng burning BURNERS CPUs, CHANGES arrow-key
# changes between channels 101, 102 and 103 pressed and recorded by
# zap-recorder (about 20 captures a second, key and captures on one clock).
# Both block scheduling rule sets run in the same run, each in a player of
# its own against a simulator of its own (engine setting `scheduling`:
# swarm, the default, and classic), one after the other, ROUNDS times. Per
# rule set it prints, in seconds from the key:
#   moving   median and slowest time to a moving picture of the new channel
#   >3s      changes without a moving picture within 3 s
#   relapse  changes that went back to the loading view after moving
#   gone     median and slowest time until the old picture left the screen
#            (the loading view, black until its box fades in)
#   box      median and slowest time until the loading box is lit too
#   old>.5   changes whose old picture still moved 0.5 s after the key
#   still    median and slowest time the new channel's first picture stood
#            still before it moved (the loading view's 0.2 s fade-out over
#            the picture counts as standing: about 0.15 s is the fade)
#   wrongsz  changes with a picture shown before it had its final size
# Prints figures and asserts nothing. Run by hand:
#   bench/channel_change.sh [BUILD_DIR] [CHANGES] [BURNERS] [ROUNDS]
# Defaults: build/, 20 changes, 4 burners, 1 round. Captures of first
# pictures, wrong-sized ones and relapses are kept when TAVIK_BENCH_SHOTS
# names a folder. Runs itself inside scripts/netns.
set -euo pipefail

. "$(dirname "$0")/benchlib.sh"
bench_usage "$@"
bench_in_netns "$@"

build=${1:-$bench_top/build}
changes=${2:-20}
burners=${3:-4}
rounds=${4:-1}
bench_need Xvfb jwm xdotool stress-ng "$build/bin/operator-sim" "$build/bin/player-window" "$build/bin/zap-recorder"

bench_workdir zap

bench_xvfb 1280x720
mkdir -p "$work/wm"
printf '<?xml version="1.0"?>\n<JWM>\n</JWM>\n' >"$work/wm/.jwmrc"
DISPLAY=$display HOME=$work/wm jwm >"$work/wm.log" 2>&1 &
pids+=($!)

printf 'audio_output = adummy\nreachability_pin = 0\n' >"$work/app.conf"

stress-ng --cpu "$burners" --timeout 3600 --quiet &
load=$!
pids+=($load)
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg); $burners CPU burners, $(nproc) CPUs"

# One player with the rules named by $1, against a simulator of its own (a
# tracker that still lists the engine of the run before would send the
# next one to a peer that is gone); its recorder lines go to $work/zap-RULES.
run_rules() {
  local rules=$1 out=$work/zap-$rules player window sim tracker shots=()
  "$build/bin/operator-sim" --tracker-port 0 --stun-port 0 --api-port 0 --guide-port 0 --stream-ids 101,102,103 \
    --ahead 20 --quiet >"$work/sim-$rules.log" 2>&1 &
  sim=$!
  pids+=($sim)
  if ! bench_wait_line "$work/sim-$rules.log" "tracker: udp " 120; then
    echo "$rules: operator-sim did not start" >&2
    return
  fi
  tracker=$(grep -m1 "tracker: udp " "$work/sim-$rules.log" | sed -E 's/.*127\.0\.0\.1:([0-9]+).*/\1/')
  printf 'scheduling = %s\n' "$rules" >"$work/engine-$rules.conf"
  local port
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  DISPLAY=$display TAVIK_APP_CONFIG=$work/app.conf TAVIK_ENGINE_CONFIG=$work/engine-$rules.conf \
    XDG_CONFIG_HOME=$work XDG_DATA_HOME=$work \
    "$build/bin/player-window" --tracker "127.0.0.1:$tracker" --http-port "$port" --streams 101,102,103 \
    --size 960x540 >"$work/player-$rules.log" 2>/dev/null &
  player=$!
  pids+=($player)
  if ! bench_wait_line "$work/player-$rules.log" "first frame 101" 60; then
    echo "$rules: no first picture" >&2
    kill "$player" 2>/dev/null || true
    return
  fi
  window=$(DISPLAY=$display xdotool search --sync --name '^Tavik player$' | head -1)
  DISPLAY=$display xdotool windowactivate --sync "$window" 2>/dev/null || true
  sleep 3
  if [ -n "${TAVIK_BENCH_SHOTS:-}" ]; then
    mkdir -p "$TAVIK_BENCH_SHOTS/$rules"
    shots=(--shots "$TAVIK_BENCH_SHOTS/$rules")
  fi
  DISPLAY=$display "$build/bin/zap-recorder" --window "$window" --changes "$changes" "${shots[@]}" >>"$out"
  kill "$player" "$sim" 2>/dev/null || true
  wait "$player" "$sim" 2>/dev/null || true
}

for ((r = 0; r < rounds; r++)); do
  for rules in swarm classic; do run_rules "$rules"; done
done

# One row per rule set from the recorder's lines.
report() {
  local rules=$1 file=$work/zap-$1
  [ -s "$file" ] || { echo "$rules: no changes recorded"; return; }
  awk -v rules="$rules" '
    function val(name,   i, kv) {
      for (i = 1; i <= NF; i++) { split($i, kv, "="); if (kv[1] == name) return kv[2] }
      return -1
    }
    function stats(list, n,   i, j, t, v) {
      if (n == 0) return "     -      -"
      for (i = 1; i <= n; i++) v[i] = list[i]
      for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
      return sprintf("%6.2f %6.2f", (n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2) / 1000, v[n] / 1000)
    }
    /^zap / {
      total++
      m = val("moving"); g = val("gone"); b = val("box"); o = val("oldmoving"); s = val("still")
      if (m >= 0) moving[++nm] = m; else never++
      if (m < 0 || m > 3000) late++
      if (g >= 0) gone[++ng] = g; else gone[++ng] = 99999
      if (b >= 0) box[++nb] = b; else box[++nb] = 99999
      if (o > 500) old++
      if (s >= 0 && m >= 0) still[++ns] = s
      if (val("wrongsize") > 0) wrong++
      if (val("relapse") == 1) relapse++
    }
    END {
      printf "%-8s %3d %13s %4d %5d %7d %13s %13s %6d %13s %7d\n", rules, total, stats(moving, nm), late + 0,
        never + 0, relapse + 0, stats(gone, ng), stats(box, nb), old + 0, stats(still, ns), wrong + 0
    }' "$file"
}
echo "times in s from the key: median, slowest"
printf '%-8s %3s %13s %4s %5s %7s %13s %13s %6s %13s %7s\n' rules n "  moving" ">3s" never relapse "   gone" \
  "   box" "old>.5" "   still" wrongsz
report swarm
report classic
echo "load average at end: $(cut -d' ' -f1-3 /proc/loadavg)"
