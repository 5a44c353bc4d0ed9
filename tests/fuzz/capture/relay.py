#!/usr/bin/env python3
"""A UDP relay between one engine and an upstream server on loopback that
records every datagram: "out HEX" from the engine, "in HEX" to it.

    relay.py LISTEN_PORT UPSTREAM_PORT RECORD
"""
import select
import socket
import sys

listen_port, upstream_port, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
front = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
front.bind(("127.0.0.1", listen_port))
back = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
back.bind(("127.0.0.1", 0))
engine = None
with open(path, "w") as out:
    while True:
        ready, _, _ = select.select([front, back], [], [])
        for sock in ready:
            data, sender = sock.recvfrom(65536)
            if sock is front:
                engine = sender
                back.sendto(data, ("127.0.0.1", upstream_port))
                out.write("out " + data.hex() + "\n")
            elif engine is not None:
                front.sendto(data, engine)
                out.write("in " + data.hex() + "\n")
            out.flush()
