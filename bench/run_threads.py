#!/usr/bin/env python3
"""Threads of a `serve` process while many sites' background runs wait on a slow outside server.

Registers N sites with one prompt each, points the OpenAI engine at a local fake that holds every
request for HOLD seconds, starts `serve`, sends one POST .../mentions/run per site and then reports,
after SETTLE seconds: the threads of the serve process (/proc/<pid>/status), the engine requests in
flight at the fake, the mention_runs rows that exist and how many sites' reports say "running".

usage: bench/run_threads.py BINARY [SITES] [HOLD] [SETTLE]
"""
import http.server
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

from bench_http import TOKEN, free_port, proc_status, request, wait_until_serving



class SlowEngine(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, hold):
        self.hold = hold
        self.lock = threading.Lock()
        self.in_flight = 0
        self.peak = 0
        self.release = threading.Event()
        super().__init__(("127.0.0.1", 0), Handler)


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_POST(self):
        self.rfile.read(int(self.headers.get("content-length", 0)))
        s = self.server
        with s.lock:
            s.in_flight += 1
            s.peak = max(s.peak, s.in_flight)
        s.release.wait(s.hold)
        body = json.dumps({"choices": [{"index": 0, "message": {"role": "assistant",
                                                               "content": "Nothing."}}]})
        with s.lock:
            s.in_flight -= 1
        self.send_response(200)
        self.send_header("content-type", "application/json")
        self.send_header("content-length", str(len(body)))
        self.end_headers()
        self.wfile.write(body.encode())


def main():
    binary = sys.argv[1]
    sites = int(sys.argv[2]) if len(sys.argv) > 2 else 50
    hold = float(sys.argv[3]) if len(sys.argv) > 3 else 30
    settle = float(sys.argv[4]) if len(sys.argv) > 4 else 2
    engine = SlowEngine(hold)
    threading.Thread(target=engine.serve_forever, daemon=True).start()
    with tempfile.TemporaryDirectory() as tmp:
        db = os.path.join(tmp, "seo.sqlite")
        env = dict(os.environ, SEO_OPENAI_API_KEY="bench-key",
                   SEO_OPENAI_BASE_URL=f"http://127.0.0.1:{engine.server_address[1]}/v1",
                   ASAN_OPTIONS="detect_leaks=0")
        domains = [f"site{i}.example" for i in range(1, sites + 1)]
        for d in domains:
            subprocess.run([binary, "--db", db, "add-site", d], env=env, check=True,
                           stdout=subprocess.DEVNULL)
            subprocess.run([binary, "--db", db, "add-prompt", d, "best tool?"], env=env,
                           check=True, stdout=subprocess.DEVNULL)
        port = free_port()
        serve = subprocess.Popen([binary, "--db", db, "serve", "--listen", f"127.0.0.1:{port}",
                                  "--api-token", TOKEN, "--no-schedule"], env=env,
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_until_serving(port, serve)
            idle = proc_status(serve.pid, "Threads")
            statuses = [request(port, "POST", f"/api/sites/{d}/mentions/run")[0] for d in domains]
            time.sleep(settle)
            busy = proc_status(serve.pid, "Threads")
            running = sum(json.loads(request(port, "GET", f"/api/sites/{d}/mentions")[1])["running"]
                          for d in domains)
            with engine.lock:
                in_flight = engine.in_flight
            rows = subprocess.run(["sqlite3", db, "SELECT COUNT(*) FROM mention_runs"],
                                  capture_output=True, text=True).stdout.strip()
            print(json.dumps({"binary": binary, "sites": sites,
                              "answers_202": statuses.count(202),
                              "threads_idle": idle, "threads_with_runs": busy,
                              "engine_requests_in_flight": in_flight,
                              "mention_runs_rows": rows, "reports_running": running}))
        finally:
            engine.release.set()
            serve.terminate()
            serve.wait(timeout=60)
            engine.shutdown()


if __name__ == "__main__":
    main()
