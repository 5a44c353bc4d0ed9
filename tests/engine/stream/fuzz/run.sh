#!/usr/bin/env bash
# Builds fuzz_peers with clang (libFuzzer, AddressSanitizer, UBSan) and runs
# it for SECONDS (default 300) on JOBS workers (default 4), keeping its
# corpus in DIR (default /tmp/tavik-fuzz-peers).
#   tests/engine/stream/fuzz/run.sh [SECONDS] [JOBS] [DIR]
# Needs clang++ and libclang-rt-dev (the fuzzer runtime).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../../.." && pwd)
seconds=${1:-300}
jobs=${2:-4}
dir=${3:-/tmp/tavik-fuzz-peers}
mkdir -p "$dir/corpus"
s=$root/engine/stream
r=$root/engine/runtime
# pool/ comes first: its nodepool.h frees released objects at once.
clang++ -std=c++17 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -I"$here/pool" -I"$s" -I"$r" "$here/fuzz_peers.cpp" \
  "$s/peer.cpp" "$s/peertable.cpp" "$s/chunkwindow.cpp" "$s/uploader.cpp" "$s/streamkeytable.cpp" \
  "$s/aesecb.cpp" "$s/enginekeys.cpp" "$r/p2ppacket.cpp" "$r/packetbuffer.cpp" "$r/logger.cpp" "$r/ls.cpp" \
  "$r/md5.cpp" "$r/enginesettings.cpp" "$r/configfile.cpp" -lcrypto -lpthread -o "$dir/fuzz_peers"
# Seeds: each reaches a connected session one way (incoming CONNECT,
# tracker list and CONNECT OK, relayed punch, UPnP CONNECT) and then
# exchanges a few messages with it.
python3 - "$dir/corpus" <<'PY'
import struct, sys
def dg(t, flags, payload, session=0):
    return struct.pack('<BHHHQ', t, flags, len(payload), 101, session) + payload
def send(sender, d):  # op 0; options: stream id, length, the Peer's session id
    return bytes([0, sender, 7]) + struct.pack('<H', len(d)) + d
def peers(entries):  # op 2: (sender, type) entries
    return bytes([2, len(entries)]) + b''.join(bytes([s, t]) for s, t in entries)
mapItem = struct.pack('<QH', 800, 16) + b'\xff\xff'
tick = bytes([1, 10])
seeds = {
    'incoming': send(1, dg(0, 2, b'\x00\x01\x0a' + mapItem)) + send(1, dg(7, 0xc, struct.pack('<I', 1) +
        struct.pack('<QH', 800, 2560) + struct.pack('<Q', 805))) + send(1, dg(8, 0, struct.pack('<QB', 800, 0))) +
        tick + send(1, dg(11, 0xa, struct.pack('<I', 2) + mapItem)) + send(1, dg(12, 0, b'')),
    'listed': peers([(2, 0), (3, 10)]) + send(2, dg(1, 2, mapItem)) + send(3, dg(1, 2, mapItem)) + tick +
        send(2, dg(9, 0, struct.pack('<QH', 6400, 1316) + bytes(1316))) + send(2, dg(10, 0, struct.pack('<Q', 801))) +
        send(2, dg(14, 0, b'')),
    'punch': send(15, dg(6, 0, b'\x00\x01' + struct.pack('<IH', 0x0300007f, 1002) + b'\x0b', 0)) +
        send(10, dg(0, 2, b'\x00\x01\x0b' + mapItem)) + tick,
    'upnp': send(7, dg(21, 1, b'\x00\x01\x0e' + struct.pack('<H', 1001) + mapItem)) + bytes([7, 0x14]) +
        peers([(5, 14)]) + send(5, dg(22, 2, mapItem)) + tick,
}
for name, data in seeds.items():
    open(sys.argv[1] + '/seed-' + name, 'wb').write(bytes([0]) + data)
PY
cd "$dir"
exec ./fuzz_peers -jobs="$jobs" -workers="$jobs" -max_len=4096 -max_total_time="$seconds" corpus
