#!/usr/bin/env python3
"""Turns captured traffic into fuzz inputs (see capture.sh).

    seeds.py tracker RECORD SEED_DIR   tracker datagrams recorded by relay.py
    seeds.py udt RECORD SEED_DIR       clip-server datagrams recorded by relay.py
    seeds.py http SEED_DIR             responses of nginx, http.server and httppeer.py

Tracker replies become fuzz_tracker inputs in the clear: the key-exchange
block and the key lists are decrypted with the session's keys, derived from
the CONNECT's identity block with the test secrets (the engine's and the
simulator's defaults).
"""
import hashlib
import os
import socket
import struct
import subprocess
import sys
import time

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

ENGINE_KEY = b"tavik-test-key16"
CONSTANTS = [b"tvk-c1-a", b"tvk-c2-b", b"tvk-c3-c"]
HERE = os.path.dirname(os.path.abspath(__file__))


def aes(key, data, encrypt):
    c = Cipher(algorithms.AES(key), modes.ECB())
    c = c.encryptor() if encrypt else c.decryptor()
    return c.update(data) + c.finalize()


def record(path):
    return [(d, bytes.fromhex(h)) for d, h in (line.split() for line in open(path))]


def write(seed_dir, name, data):
    with open(os.path.join(seed_dir, name), "wb") as f:
        f.write(data)


def tracker(path, seed_dir):
    def op(code, dgram):
        return bytes([code]) + struct.pack("<H", len(dgram)) + dgram

    nonce = key = None
    ops, raw = [], []
    for direction, b in record(path):
        b = bytearray(b)
        kind, flags = b[0], struct.unpack("<H", b[1:3])[0]
        if direction == "out":
            if kind == 0:  # CONNECT: version, peer type, identity block
                p = aes(ENGINE_KEY, bytes(b[20:116]), False)
                selector = struct.unpack("<I", p[8:12])[0]
                nonce = [p[0:8], p[28:36], p[52:60]][selector]
            elif kind == 4 and key is not None:
                ops.append(b"\x02")  # the REPORT the next reply answers
            continue
        raw.append(op(0x0D, bytes(b)))
        pos, list_key = 15, key
        if kind == 1 and flags & 0x0010:
            n = struct.unpack("<H", b[pos:pos + 2])[0]
            item = b[pos + 2:pos + 2 + n]
            key = list_key = hashlib.md5(CONSTANTS[0] + nonce + CONSTANTS[1] + bytes(item[0:8]) +
                                         CONSTANTS[2]).digest()
            b[pos + 14:pos + 30] = aes(key, bytes(item[12:28]), False)
            pos += 2 + n
        if flags & 0x0004:
            pos += 28
        if kind == 1 and flags & 0x0008:
            pos += 376
        if flags & 0x0100:
            n = struct.unpack("<H", b[pos:pos + 2])[0]
            b[pos + 2:pos + 2 + n] = aes(list_key, bytes(b[pos + 2:pos + 2 + n]), False)
        ops.append(op(0x0C if kind == 1 else 0x1C, bytes(b)))
    write(seed_dir, "sim-session", b"\x00" + b"".join(ops))
    # The replies as they came, still encrypted with that session's keys.
    write(seed_dir, "sim-raw", b"\x00" + b"".join(raw))
    # The CONNECT RSP, KILL for the session, the CONNECT RSP again.
    kill = struct.pack("<BHHHQ", 14, 0, 0, 101, 0)
    write(seed_dir, "sim-kill", b"\x00" + ops[0] + op(0x1D, kill) + ops[0])


def udt(path, seed_dir):
    def op(code, fix, dgram):
        return bytes([code, fix]) + struct.pack("<H", len(dgram)) + dgram

    def dgram(kind, seq, ack, payload):
        return struct.pack("<BHHHH", kind, 0, seq, ack, len(payload)) + payload

    rec = record(path)
    ins = [b for d, b in rec if d == "in"]
    outs = [b for d, b in rec if d == "out"]
    # Client side: the server's CONNECT OK, ACK and first DATA as they came.
    write(seed_dir, "clip-start", b"\x00" + b"".join(op(0x00, 0x01, b) for b in ins[:6]))
    # A whole short clip: the reply's first 4 TS packets, announced as such.
    data = b"".join(b[9:] for b in ins if b[0] == 2)
    clip = data[4:4 + 4 * 188]
    payload = struct.pack("<I", len(clip)) + clip
    s = b"\x00" + op(0x00, 0x01, ins[0])
    for seq, at in enumerate(range(0, len(payload), 1391), 1):
        s += op(0x00, 0x05, dgram(2, seq, 0, payload[at:at + 1391]))
    write(seed_dir, "clip-whole", s)
    # The same packets cut smaller, out of order, one repeated.
    parts = [dgram(2, 1 + i // 400, 0, payload[i:i + 400]) for i in range(0, len(payload), 400)]
    s = b"\x01" + b"".join(op(0x00, 0x05, p) for p in [parts[1], parts[0], parts[0]] + parts[2:])
    write(seed_dir, "clip-reordered", s)
    # Server side: the client's datagrams from one sender, the server's echo
    # acknowledged, then DISCONNECT.
    s = b"\x00" + b"".join(op(0x01, 0x00, b) for b in outs[:8])
    s += b"\x02" + struct.pack("<H", 3000) + op(0x01, 0x07, dgram(3, 0, 0, b"")) + b"\x03"
    s += op(0x01, 0x01, dgram(4, 0, 0, b""))
    write(seed_dir, "server-session", s)
    # Two senders interleaved, then a third the server never accepted.
    s = b"\x00" + op(0x01, 0x00, outs[0]) + op(0x05, 0x00, outs[0]) + op(0x01, 0x00, outs[1])
    s += op(0x09, 0x03, outs[1]) + op(0x05, 0x0B, dgram(2, 0, 0, b"x" * 20)) + op(0x01, 0x01, dgram(4, 0, 0, b""))
    write(seed_dir, "server-two", s)


def fetch(port, path, byte_range=None, post=None):
    """The response to the bytes HttpRequest sends for this request."""
    req = ("GET %s HTTP/1.1\r\n" if post is None else "POST %s HTTP/1.0\r\n") % path
    req += "Host:127.0.0.1:%d\r\n" % port
    if byte_range:
        req += "Range: bytes=%s\r\n" % byte_range
    if post is not None:
        req += 'Content-Length:%d\r\nSOAPAction:"urn:x#GetExternalIPAddress"\r\n' % len(post)
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall((req + "\r\n").encode() + (post or b""))
    s.settimeout(2)
    data = b""
    try:
        while len(data) < 7000:
            b = s.recv(65536)
            if not b:
                break
            data += b
    except socket.timeout:
        pass
    s.close()
    return data[:7000]


def http(seed_dir):
    work = "/tmp/tavik-fuzz-capture-http"
    os.makedirs(work + "/www/sub", exist_ok=True)
    with open(os.path.join(HERE, "../../engine/runtime/upnp_device.xml"), "rb") as f:
        write(work + "/www", "rootDesc.xml", f.read())
    write(work + "/www/sub", "a.txt", b"hello tavik\n")
    with open(work + "/nginx.conf", "w") as f:
        f.write("daemon off; pid %s/nginx.pid; error_log %s/error.log; events {}\n"
                "http { access_log off; client_body_temp_path %s; proxy_temp_path %s;\n"
                "  fastcgi_temp_path %s; uwsgi_temp_path %s; scgi_temp_path %s;\n"
                "  server { listen 127.0.0.1:18080; root %s/www;\n"
                "    location /moved { return 302 http://127.0.0.1:18080/rootDesc.xml; } } }\n"
                % ((work,) * 8))
    servers = [
        subprocess.Popen(["nginx", "-c", work + "/nginx.conf"], stderr=subprocess.DEVNULL),
        subprocess.Popen([sys.executable, "-m", "http.server", "--bind", "127.0.0.1", "18081",
                          "--directory", work + "/www"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL),
        subprocess.Popen([sys.executable, os.path.join(HERE, "../../engine/runtime/httppeer.py"), work + "/www",
                          "127.0.0.1"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL),
    ]
    peer = int(servers[2].stdout.readline())
    time.sleep(1)
    # name: options byte and piece size of fuzz_httpclient, then the request
    cases = [
        ("nginx-200", 0x00, 0, 18080, "/rootDesc.xml", None, None),
        ("nginx-206", 0x04, 0, 18080, "/rootDesc.xml", "0-99", None),
        ("nginx-206-open", 0x02, 37, 18080, "/rootDesc.xml", "1000-", None),
        ("nginx-416", 0x06, 0, 18080, "/rootDesc.xml", "4611686018427387904-4611686018427387904", None),
        ("nginx-404", 0x00, 0, 18080, "/missing", None, None),
        ("nginx-301-dir", 0x08, 5, 18080, "/sub", None, None),
        ("nginx-302", 0x00, 0, 18080, "/moved", None, None),
        ("nginx-post-405", 0x01, 0, 18080, "/rootDesc.xml", None, b"<s:Envelope/>"),
        ("pyhttp-200", 0x10, 0, 18081, "/rootDesc.xml", None, None),
        ("pyhttp-dir", 0x28, 0, 18081, "/sub/", None, None),
        ("pyhttp-301", 0x00, 0, 18081, "/sub", None, None),
        ("pyhttp-404", 0x00, 0, 18081, "/nothing", None, None),
        ("peer-headers", 0x00, 1, peer, "/headers", None, None),
        ("peer-empty", 0x00, 0, peer, "/empty", None, None),
        ("peer-close", 0x08, 0, peer, "/close/rootDesc.xml", None, None),
        ("peer-chunked", 0x00, 0, peer, "/chunked", None, None),
        ("peer-soap", 0x31, 0, peer, "/soap/600", None, b"<s:Envelope/>"),
    ]
    try:
        for name, opts, piece, port, path, byte_range, post in cases:
            write(seed_dir, name, bytes([opts, piece]) + fetch(port, path, byte_range, post))
    finally:
        for s in servers:
            s.terminate()


if __name__ == "__main__":
    if sys.argv[1] == "tracker":
        tracker(sys.argv[2], sys.argv[3])
    elif sys.argv[1] == "udt":
        udt(sys.argv[2], sys.argv[3])
    else:
        http(sys.argv[2])
