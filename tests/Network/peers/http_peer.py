#!/usr/bin/env python3
"""Loopback HTTP server of the runner's HTTP test (Python's http.server):
  /cut     200 announcing 1000 bytes, sends 10 and closes the connection
  /accept  200 with the request's Accept header as the body ("none" without one)

Usage: http_peer.py PORT
"""
import http.server
import socket
import sys


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self):
        if self.path == "/cut":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if self.path == "/accept":
            length = int(self.headers.get("Content-Length", "0") or 0)
            if length:
                self.rfile.read(length)
            body = self.headers.get("Accept", "none").encode()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(body)
            self.close_connection = True
            return
        self.send_error(404)

    do_GET = answer
    do_POST = answer
    do_PUT = answer


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])), Handler)
    print("PY: listening", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
