#!/usr/bin/env python3
"""Fake upstreams on 127.0.0.1 for the fault and load scripts.

Usage: fake-upstream.py PORT_FILE [DELAY_SECONDS]
Listens on an ephemeral port of 127.0.0.1, writes the port to PORT_FILE, and answers:
- POST .../chat/completions (an AI engine), after DELAY_SECONDS, with a short answer naming
  example.com;
- POST /token (Google's token endpoint) with an access token;
- POST .../searchAnalytics/query (Search Console) with ROWS_PER_DAY rows for every day of the
  asked window on the first page, and no rows after it;
- GET /robots.txt, /sitemap.xml (PAGES pages of this host) and /p{n} (a small page).
Each request is answered on its own thread, so slow answers overlap.
"""
import datetime
import http.server
import json
import socketserver
import sys
import time

ROWS_PER_DAY = 600
PAGES = 200


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body, content_type="application/json"):
        self.send_response(status)
        self.send_header("content-type", content_type)
        self.send_header("content-length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        length = int(self.headers.get("content-length") or 0)
        request = self.rfile.read(length)
        if self.path.endswith("/chat/completions"):
            time.sleep(DELAY)
            answer = {"choices": [{"message": {"content": "Try example.com or rival.io."}}],
                      "citations": ["https://example.com/"]}
            self.answer(200, json.dumps(answer).encode())
        elif self.path == "/token":
            self.answer(200, b'{"access_token":"load-access-token","expires_in":3599}')
        elif self.path.endswith("/searchAnalytics/query"):
            self.answer(200, search_analytics(json.loads(request)))
        else:
            self.answer(404, b'{"error":"no handler"}')

    def do_GET(self):
        port = self.server.server_address[1]
        if self.path == "/robots.txt":
            self.answer(200, b"User-agent: *\nAllow: /\n", "text/plain")
        elif self.path == "/sitemap.xml":
            locs = "".join(f"<url><loc>http://127.0.0.1:{port}/p{n}</loc></url>"
                           for n in range(PAGES))
            body = ('<?xml version="1.0" encoding="UTF-8"?>'
                    f'<urlset xmlns="http://www.sitemaps.org/schemas/sitemap/0.9">{locs}</urlset>')
            self.answer(200, body.encode(), "application/xml")
        elif self.path.startswith("/p"):
            body = (f"<!doctype html><html><head><title>Page {self.path}</title>"
                    f'<link rel="canonical" href="http://127.0.0.1:{port}{self.path}"></head>'
                    "<body><h1>A page</h1></body></html>")
            self.answer(200, body.encode(), "text/html")
        else:
            self.answer(404, b"not found", "text/plain")


def search_analytics(query):
    """One page of Search Console rows: every day of the window on the first page, then none."""
    if query.get("startRow", 0) > 0:
        return b'{"responseAggregationType":"byPage"}'
    day = datetime.date.fromisoformat(query["startDate"])
    end = datetime.date.fromisoformat(query["endDate"])
    rows = []
    while day <= end:
        for n in range(ROWS_PER_DAY):
            rows.append({"keys": [day.isoformat(), f"query {n % 150}",
                                  f"https://example.com/p{n % 200}"],
                         "clicks": n % 7, "impressions": 40 + n, "ctr": 0,
                         "position": 3.0 + n % 25})
        day += datetime.timedelta(days=1)
    return json.dumps({"responseAggregationType": "byPage", "rows": rows}).encode()


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


if __name__ == "__main__":
    DELAY = float(sys.argv[2]) if len(sys.argv) > 2 else 0.0
    server = Server(("127.0.0.1", 0), Handler)
    with open(sys.argv[1], "w") as f:
        f.write(str(server.server_address[1]))
    server.serve_forever()
