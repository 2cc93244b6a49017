#!/usr/bin/env python3
"""A loopback HTTPS media host for the download benchmark.

Serves the files of one folder with HEAD, Content-Length and
"Range: bytes=<n>-" (206). A request with "?cut=<fraction>" closes the
connection after that fraction of the file, to measure resumption.
Prints the port it listens on, then serves until stdin closes.
"""
import http.server
import os
import ssl
import sys
import threading
import urllib.parse

CHUNK = 1 << 20


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _target(self):
        parsed = urllib.parse.urlsplit(self.path)
        name = os.path.basename(parsed.path)
        path = os.path.join(self.server.root, name)
        return path, urllib.parse.parse_qs(parsed.query)

    def do_HEAD(self):
        path, _ = self._target()
        if not os.path.isfile(path):
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Length", str(os.path.getsize(path)))
        self.end_headers()

    def do_GET(self):
        path, query = self._target()
        if not os.path.isfile(path):
            self.send_error(404)
            return
        size = os.path.getsize(path)
        start = 0
        rng = self.headers.get("Range", "")
        if rng.startswith("bytes=") and rng.endswith("-"):
            start = int(rng[6:-1])
            self.send_response(206)
            self.send_header("Content-Range", f"bytes {start}-{size - 1}/{size}")
        else:
            self.send_response(200)
        self.send_header("Content-Length", str(size - start))
        self.end_headers()
        stop = size
        if "cut" in query:
            stop = start + int((size - start) * float(query["cut"][0]))
        with open(path, "rb") as f:
            f.seek(start)
            left = stop - start
            while left > 0:
                block = f.read(min(CHUNK, left))
                if not block:
                    break
                self.wfile.write(block)
                left -= len(block)
        if stop < size:
            self.close_connection = True
            self.connection.shutdown(2)


def main():
    root, cert, key = sys.argv[1:4]
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.root = root
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(server.server_address[1], flush=True)
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
