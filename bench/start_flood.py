#!/usr/bin/env python3
"""Starts of background runs while a flood of PageSpeed starts waits on a PageSpeed API that never
answers.

Starts the load server (kestrune_load_serve: the real state, routes and task pool of `serve`, with
Google's and PageSpeed's addresses at a local fake) against a fake on 127.0.0.1 that answers
Google's token at once and holds every other request until the end. Sends FLOOD
POST /api/sites/flooded.example/pagespeed at one moment (all threads released by one barrier),
then one start of every kind on another site (Search Console sync, sitemap check, mention run,
backlink suggestions, PageSpeed), and prints one JSON line: the flood's answers by status, each
kind's answer, one refusal as answered (status, Retry-After, body), and the log lines of serve by
level. Traffic stays on 127.0.0.1; every loop and wait is bounded.

usage: bench/start_flood.py BUILD_DIR [FLOOD]
  BUILD_DIR holds kestrune and kestrune_load_serve (cmake -DKESTRUNE_TESTS=ON -DKESTRUNE_BENCH=ON)
"""
import http.server
import json
import os
import re
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time

from bench_http import TOKEN, free_port, request, wait_until_serving

FLOODED = "flooded.example"
OTHER = "other.example"


class HoldingFake(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 1024

    def __init__(self):
        self.release = threading.Event()
        self.lock = threading.Lock()
        self.held = 0
        self.held_pagespeed = 0
        super().__init__(("127.0.0.1", 0), Handler)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body):
        self.send_response(status)
        self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def hold(self):
        length = int(self.headers.get("content-length") or 0)
        if length:
            self.rfile.read(length)
        if self.path == "/token":
            return self.answer(200, b'{"access_token":"bench-access","expires_in":3599}')
        with self.server.lock:
            self.server.held += 1
            if self.path.startswith("/runPagespeed"):
                self.server.held_pagespeed += 1
        self.server.release.wait(300)
        self.answer(503, b'{"error":"the bench is over"}')

    do_GET = hold
    do_POST = hold


def flood(port, count):
    barrier = threading.Barrier(count)
    answers = [None] * count

    def send(i):
        try:
            barrier.wait(30)
            status, body, headers = request(port, "POST", f"/api/sites/{FLOODED}/pagespeed",
                                            json.dumps({"urls": [f"https://{FLOODED}/"]}))
            answers[i] = (status, headers.get("Retry-After"), body.decode(errors="replace"))
        except Exception as e:  # a failed exchange counts as status 0
            answers[i] = (0, None, str(e))

    threads = [threading.Thread(target=send, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(120)
    return answers


def main():
    build = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 300
    kestrune = os.path.join(build, "kestrune")
    load_serve = os.path.join(build, "kestrune_load_serve")
    fake = HoldingFake()
    threading.Thread(target=fake.serve_forever, daemon=True).start()
    fake_base = f"http://127.0.0.1:{fake.server_address[1]}"
    with tempfile.TemporaryDirectory() as tmp:
        db = os.path.join(tmp, "seo.sqlite")
        env = {k: v for k, v in os.environ.items() if not k.startswith("SEO_")}
        env.update(SEO_OPENAI_API_KEY="bench-key", SEO_OPENAI_BASE_URL=fake_base + "/v1",
                   SEO_API_TOKEN=TOKEN, ASAN_OPTIONS="detect_leaks=0")
        run = lambda *args: subprocess.run([kestrune, "--db", db, *args], env=env, check=True,
                                           stdout=subprocess.DEVNULL, timeout=60)
        run("add-site", FLOODED)
        run("add-site", OTHER, "--gsc", "sc-domain:" + OTHER)
        run("add-prompt", OTHER, "best tool?")
        with sqlite3.connect(db) as conn:
            conn.execute("INSERT INTO kv (key, value, updated_at) "
                         "VALUES ('google:refresh_token', 'bench-refresh', 0)")
        port = free_port()
        log_path = os.path.join(tmp, "serve.log")
        with open(log_path, "w") as log:
            serve = subprocess.Popen([load_serve, db, f"127.0.0.1:{port}", fake_base], env=env,
                                     stdout=subprocess.DEVNULL, stderr=log)
        try:
            wait_until_serving(port, serve)
            answers = flood(port, count)
            by_status = {}
            for status, _, _ in answers:
                by_status[str(status)] = by_status.get(str(status), 0) + 1
            refusal = next((a for a in answers if a[0] != 202), None)
            kinds = {
                "search console sync": ("POST", f"/api/sites/{OTHER}/gsc/sync?days=3", None),
                "sitemap check": ("POST", f"/api/sites/{OTHER}/sitemap/check", None),
                "mention run": ("POST", f"/api/sites/{OTHER}/mentions/run", None),
                "backlink suggestions": ("POST", f"/api/sites/{OTHER}/backlinks/suggest", "{}"),
                "pagespeed (other site)": ("POST", f"/api/sites/{OTHER}/pagespeed", "{}"),
            }
            others = {}
            for kind, (method, path, body) in kinds.items():
                status, text, _ = request(port, method, path, body)
                others[kind] = status if status == 202 else f"{status} {text.decode(errors='replace')}"
            # The runs that started reach the fake within moments: wait until the count holds still.
            held, deadline = -1, time.time() + 10
            while time.time() < deadline:
                time.sleep(1)
                with fake.lock:
                    if fake.held == held:
                        break
                    held = fake.held
            with fake.lock:
                held_pagespeed = fake.held_pagespeed
        finally:
            fake.release.set()
            serve.terminate()
            try:
                serve.wait(timeout=120)
            except subprocess.TimeoutExpired:
                serve.kill()
                serve.wait()
            fake.shutdown()
        with open(log_path, errors="replace") as f:
            lines = [re.sub(r"\x1b\[[0-9;]*m", "", line) for line in f.read().splitlines()]
        levels = {level: sum(1 for line in lines if f" {level} " in line)
                  for level in ("ERROR", "WARN")}
        messages = sorted({line.split(": ", 1)[1].split(" error=")[0] for line in lines
                           if (" ERROR " in line or " WARN " in line) and ": " in line})
        print(json.dumps({
            "build": build, "flood": count, "flood_answers": by_status,
            "refusal": None if refusal is None else
            {"status": refusal[0], "retry_after": refusal[1], "body": refusal[2]},
            "other_site_starts": others, "requests_held_at_fake": held,
            "pagespeed_requests_held": held_pagespeed, "serve_log_lines": levels,
            "serve_log_messages": messages,
        }))


if __name__ == "__main__":
    main()
