#!/usr/bin/env bash
# A newcomer's first run: scripts/run --seconds 60 with no display and a
# brand-new home (fresh XDG config, data and cache folders: operator-sim
# generates its channel anew, the application shows its first-run tips),
# on the programs of an existing build (--no-build). It passes when the run
# pages through the tips, its progress shows the logon with the channels,
# the channel playing and at least 250 frames shown (10 s of video), and it
# exits 0. scripts/run makes its own network namespace (loopback only).
#
#   newcomer_run.sh SOURCE_DIR BUILD_DIR LIMIT_SECONDS
set -uo pipefail
src=$1 build=$2 limit=$3
home=$(mktemp -d /tmp/tavik-newcomer.XXXXXX)
out=$home/run.out
env -u DISPLAY -u WAYLAND_DISPLAY -u TAVIK_IN_NETNS -u TAVIK_APP_CONFIG -u TAVIK_ENGINE_CONFIG \
  HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
  TAVIK_BUILD_DIR="$build" \
  timeout --kill-after=10 "$limit" bash "$src/scripts/run" --no-build --seconds 60 >"$out" 2>&1 </dev/null
status=$?
cat "$out"
logs=$(sed -n 's/.* logs in \(.*\)$/\1/p' "$out" | tail -1)

fail=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; fail=1; fi
}
frames=$(sed -n 's/.*tavik: frames shown: \([0-9]*\).*/\1/p' "$out" | sort -n | tail -1)
check "the run exits 0 (it ended with $status)" test "$status" = 0
check "the first-run tips are paged through" grep -q 'tips: paged through the 4 first-run tips' "$out"
check "the logon gives the simulator's 3 channels" grep -q 'tavik: logged on: 3 channels' "$out"
check "a channel plays" grep -q 'tavik: playing: .* (stream [0-9]*)' "$out"
check "at least 250 frames shown (${frames:-none})" test "${frames:-0}" -ge 250
if [ "$fail" = 0 ]; then
  rm -rf "$home"
  [ -n "$logs" ] && case "$logs" in /tmp/tavik-run.*) rm -rf "$logs" ;; esac
  exit 0
fi
echo "the home of this run is kept in $home; the run's logs and screenshots in ${logs:-(none)}"
if [ -n "$logs" ] && [ -f "$logs/tavik.log" ]; then
  echo "---- the application's last lines"
  grep -v -e '^\[DEBUG:' -e '^\[0000' "$logs/tavik.log" | tail -30
fi
exit 1
