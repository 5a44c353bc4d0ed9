#!/usr/bin/env python3
"""Test HTTP server for the engine's HTTP client: Python's own http.server
serving a directory, plus a few paths that behave in ways a client must
survive. Listens on loopback only.

    httppeer.py DIRECTORY ADDRESS

Prints the chosen port on the first line of standard output, then serves
until killed.

Paths besides the files of DIRECTORY:
  /headers        200 with "X-Tavik-Test: yes" and the body "hello"
  /empty          200 with Content-Length 0
  /close/NAME     200 with the file NAME and no Content-Length: the body
                  ends when the server closes the connection
  /chunked        200 with a chunked body
  /stall-header   reads the request and never answers
  /stall-body     announces 100000 bytes, sends 10, then stalls
  POST /echo      200 with the request's body as its body
  POST /soap/N    200 with a SOAP envelope of N bytes (a comment pads it)
  /trickle/NAME   200 with the file NAME, one byte every 200 ms
  POST /igd-endless
                  a router's connection service whose mapping list never
                  ends: every GetGenericPortMappingEntry index is a UDP
                  mapping of another host; other actions succeed
  /igd-count      the number of SOAP requests /igd-endless has answered
"""
import http.server
import os
import re
import sys
import threading
import time

soap_lock = threading.Lock()
soap_count = 0

ENTRY_REPLY = (
    '<?xml version="1.0"?>\r\n<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
    's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
    '<u:GetGenericPortMappingEntryResponse xmlns:u="urn:schemas-upnp-org:service:WANIPConnection:1">'
    "<NewRemoteHost></NewRemoteHost><NewExternalPort>{port}</NewExternalPort><NewProtocol>UDP</NewProtocol>"
    "<NewInternalPort>{port}</NewInternalPort><NewInternalClient>192.168.1.99</NewInternalClient>"
    "<NewEnabled>1</NewEnabled><NewPortMappingDescription>another host {index}</NewPortMappingDescription>"
    "<NewLeaseDuration>0</NewLeaseDuration></u:GetGenericPortMappingEntryResponse></s:Body></s:Envelope>\r\n")
ACTION_REPLY = (
    '<?xml version="1.0"?>\r\n<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" '
    's:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body>'
    '<u:{action}Response xmlns:u="urn:schemas-upnp-org:service:WANIPConnection:1"/></s:Body></s:Envelope>\r\n')


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path == "/headers":
            self.send_response(200)
            self.send_header("X-Tavik-Test", "yes")
            self.send_header("Content-Length", "5")
            self.end_headers()
            self.wfile.write(b"hello")
        elif self.path == "/empty":
            self.send_response(200)
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif self.path.startswith("/close/"):
            name = os.path.basename(self.path[len("/close/"):])
            with open(os.path.join(self.directory, name), "rb") as f:
                data = f.read()
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.end_headers()
            self.wfile.write(data)
            self.close_connection = True
        elif self.path == "/chunked":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            self.wfile.write(b"5\r\nhello\r\n0\r\n\r\n")
        elif self.path.startswith("/trickle/"):
            name = os.path.basename(self.path[len("/trickle/"):])
            with open(os.path.join(self.directory, name), "rb") as f:
                data = f.read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            for i in range(len(data)):
                self.wfile.write(data[i:i + 1])
                self.wfile.flush()
                time.sleep(0.2)
        elif self.path == "/igd-count":
            with soap_lock:
                body = str(soap_count).encode()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif self.path == "/stall-header":
            time.sleep(600)
        elif self.path == "/stall-body":
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            time.sleep(600)
        else:
            super().do_GET()

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        if self.path == "/igd-endless":
            global soap_count
            with soap_lock:
                soap_count += 1
            action = self.headers.get("SOAPAction", "").strip('"').split("#")[-1]
            if action == "GetGenericPortMappingEntry":
                m = re.search(rb"<NewPortMappingIndex>(\d+)</NewPortMappingIndex>", body)
                index = int(m.group(1)) if m else 0
                body = ENTRY_REPLY.format(port=1024 + index % 60000, index=index).encode()
            else:
                body = ACTION_REPLY.format(action=action).encode()
        elif self.path.startswith("/soap/"):
            head = (b'<?xml version="1.0"?>\r\n<s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/">'
                    b"<s:Body><u:Reply xmlns:u=\"urn:test\"/></s:Body><!--")
            tail = b"--></s:Envelope>\r\n"
            pad = max(0, int(self.path[len("/soap/"):]) - len(head) - len(tail))
            body = head + b"x" * pad + tail
        elif self.path != "/echo":
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    directory, address = sys.argv[1], sys.argv[2]
    handler = lambda *a, **k: Handler(*a, directory=directory, **k)
    server = http.server.ThreadingHTTPServer((address, 0), handler)
    server.daemon_threads = True
    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
