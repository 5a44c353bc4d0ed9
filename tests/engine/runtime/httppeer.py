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
"""
import http.server
import os
import sys
import time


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
        if self.path.startswith("/soap/"):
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
