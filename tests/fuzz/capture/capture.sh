#!/usr/bin/env bash
# Captures real traffic for the fuzz seeds, inside a private network
# namespace: operator-sim's tracker replies and clip-server frames as
# engine-host receives them (through recording relays, with the stream
# paused from 8 s to 16 s so that the clip is fetched), and the answers of
# nginx, Python's http.server and httppeer.py to the engine client's
# request bytes. Writes tests/fuzz/seeds/{tracker,udt,httpclient}.
#   tests/fuzz/capture/capture.sh [BUILD_DIR (build)]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
. "$root/bench/benchlib.sh"
bench_in_netns "$@"
bin=$(cd "${1:-$root/build}" && pwd)/bin
seeds=$root/tests/fuzz/seeds
bench_workdir capture
port_of() { grep -o "$2: udp 127\.0\.0\.1:[0-9]*" "$1" | head -1 | sed 's/.*://'; }

"$bin/operator-sim" --tracker-port 0 --stun-port 0 --api-port 0 --guide-port 0 --clip-port 0 \
  --pause-after 8 --resume-after 16 --quiet >"$work/sim.log" 2>&1 </dev/null &
pids+=($!)
bench_wait_line "$work/sim.log" 'clip: udp ' 30
python3 "$here/relay.py" 31000 "$(port_of "$work/sim.log" tracker)" "$work/tracker.txt" &
pids+=($!)
python3 "$here/relay.py" 31001 "$(port_of "$work/sim.log" clip)" "$work/clip.txt" &
pids+=($!)
sleep 0.5
"$bin/engine-host" --stun "127.0.0.1:$(port_of "$work/sim.log" stun)" --tracker 127.0.0.1:31000 \
  --clip 127.0.0.1:31001 --http-port 0 --stream 101 --quiet >"$work/engine.log" 2>&1 </dev/null &
pids+=($!)
bench_wait_line "$work/engine.log" 'control http://' 30
port=$(grep -o 'control http://127\.0\.0\.1:[0-9]*' "$work/engine.log" | head -1 | sed 's/.*://')
curl -s -o /dev/null "http://127.0.0.1:$port/ctrl/play?streamid=101"
curl -s -o /dev/null --max-time 30 "http://127.0.0.1:$port/" || true
python3 "$here/seeds.py" tracker "$work/tracker.txt" "$seeds/tracker"
python3 "$here/seeds.py" udt "$work/clip.txt" "$seeds/udt"
python3 "$here/seeds.py" http "$seeds/httpclient"
echo "seeds written: $(ls "$seeds/tracker" "$seeds/udt" "$seeds/httpclient" | grep -vc ':')"
