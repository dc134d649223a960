#!/usr/bin/env python3
"""A webhook receiver for the tests: HTTPS with a certificate of the test's
own CA (or plain HTTP without one), answering by the path's first part:

  /ok/NAME       204 every time
  /pause/NAME    429 with "Retry-After: 2" the first time, then 204
  /discord/NAME  429 with Discord's JSON body {"retry_after": 1.5} (no
                 header) the first time, then 204
  /fail/NAME     500 the first two times, then 204
  /slow/NAME     the first time 204 after 4 s (past a short timeout), then 204 at once
  /silent/NAME   never answers (the connection stays open)

Every request is logged, as it arrives, as one JSON object a line:
{"path", "method", "content_type", "body", "t"} (t: seconds on the
monotonic clock). The port is written to --port-file once listening.
"""
import argparse
import json
import ssl
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

lock = threading.Lock()
seen = {}
stop = threading.Event()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body:
            self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace")
        with lock:
            seen[self.path] = seen.get(self.path, 0) + 1
            times = seen[self.path]
            with open(self.server.log, "a", encoding="utf-8") as log:
                log.write(json.dumps({"path": self.path, "method": self.command,
                                      "content_type": self.headers.get("Content-Type"),
                                      "body": body, "t": time.monotonic()}) + "\n")
        kind = self.path.split("/")[1] if self.path.count("/") >= 2 else ""
        if kind == "pause" and times == 1:
            return self.answer(429, b"slow down", [("Retry-After", "2")])
        if kind == "discord" and times == 1:
            return self.answer(429, b'{"message": "You are being rate limited.", "retry_after": 1.5, "global": false}',
                               [("Content-Type", "application/json")])
        if kind == "fail" and times <= 2:
            return self.answer(500, b"broken")
        if kind == "slow" and times == 1:
            stop.wait(4)
        if kind == "silent":
            stop.wait(3600)
            return
        self.answer(204)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.log = args.log
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    open(args.log, "a").close()
    with open(args.port_file + ".tmp", "w") as out:
        out.write(str(server.server_address[1]))
    import os
    os.replace(args.port_file + ".tmp", args.port_file)
    try:
        server.serve_forever()
    finally:
        stop.set()


if __name__ == "__main__":
    main()
