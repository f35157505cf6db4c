#!/usr/bin/env python3
"""A fake AI engine (OpenAI-style chat completions) on 127.0.0.1 for the fault and load scripts.

Usage: fake-upstream.py PORT_FILE [DELAY_SECONDS]
Listens on an ephemeral port of 127.0.0.1, writes the port to PORT_FILE, and answers every POST
ending in /chat/completions after DELAY_SECONDS with a short answer naming example.com. Each
request is answered on its own thread, so slow answers overlap.
"""
import http.server
import json
import socketserver
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("content-length") or 0)
        self.rfile.read(length)
        time.sleep(DELAY)
        if not self.path.endswith("/chat/completions"):
            body = b'{"error":"no handler"}'
            self.send_response(404)
        else:
            answer = {"choices": [{"message": {"content": "Try example.com or rival.io."}}],
                      "citations": ["https://example.com/"]}
            body = json.dumps(answer).encode()
            self.send_response(200)
        self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


if __name__ == "__main__":
    DELAY = float(sys.argv[2]) if len(sys.argv) > 2 else 0.0
    server = Server(("127.0.0.1", 0), Handler)
    with open(sys.argv[1], "w") as f:
        f.write(str(server.server_address[1]))
    server.serve_forever()
