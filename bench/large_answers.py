#!/usr/bin/env python3
"""Memory of a `serve` process while several sites' mention runs read very large engine answers.

Registers SITES sites with PROMPTS prompts each, points the OpenAI and Anthropic engines at a local
fake that answers every request with PADDING_MB megabytes of spaces and then a valid answer naming
every site, starts `serve`, starts the mention runs of all sites at once and samples the server's
VmRSS every 20 ms until every run has finished (at most 600 s). Reports, as one JSON line: RSS
before the runs, the highest sampled RSS, VmHWM, RSS once the runs ended (after SETTLE seconds),
the result rows stored, those stored without an error and those whose answer names the site.

With --chunked the fake sends no Content-Length (a body of unknown length).

usage: bench/large_answers.py BINARY [SITES] [PROMPTS] [PADDING_MB] [SETTLE] [--chunked]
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



def answers(padding_mb, domains):
    text = "Good picks: " + ", ".join(domains) + "."
    openai = {"id": "chatcmpl-1", "choices": [{"index": 0, "finish_reason": "stop",
                                               "message": {"role": "assistant", "content": text}}]}
    anthropic = {"type": "message", "role": "assistant", "stop_reason": "end_turn",
                 "content": [{"type": "text", "text": text}]}
    padding = b" " * (padding_mb * 1_000_000)
    return {"/openai/chat/completions": padding + json.dumps(openai).encode(),
            "/anthropic/v1/messages": padding + json.dumps(anthropic).encode()}


class Engine(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, bodies, chunked):
        self.bodies = bodies
        self.chunked = chunked
        self.lock = threading.Lock()
        self.requests = 0
        super().__init__(("127.0.0.1", 0), Handler)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_POST(self):
        self.rfile.read(int(self.headers.get("content-length", 0)))
        s = self.server
        with s.lock:
            s.requests += 1
        body = s.bodies.get(self.path)
        if body is None:
            self.send_response(404)
            self.send_header("content-length", "0")
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("content-type", "application/json")
        self.send_header("connection", "close")
        if s.chunked:
            self.send_header("transfer-encoding", "chunked")
            self.end_headers()
            view = memoryview(body)
            step = 1 << 20
            for i in range(0, len(body), step):
                part = view[i:i + step]
                self.wfile.write(b"%x\r\n" % len(part))
                self.wfile.write(part)
                self.wfile.write(b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
        else:
            self.send_header("content-length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        self.close_connection = True


def sql(db, query):
    return subprocess.run(["sqlite3", db, query], capture_output=True, text=True,
                          check=True).stdout.strip()


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    chunked = "--chunked" in sys.argv
    binary = args[0]
    sites = int(args[1]) if len(args) > 1 else 6
    prompts = int(args[2]) if len(args) > 2 else 4
    padding_mb = int(args[3]) if len(args) > 3 else 60
    settle = float(args[4]) if len(args) > 4 else 3
    domains = [f"site{i}.example" for i in range(1, sites + 1)]
    engine = Engine(answers(padding_mb, domains), chunked)
    threading.Thread(target=engine.serve_forever, daemon=True).start()
    base = f"http://127.0.0.1:{engine.server_address[1]}"
    with tempfile.TemporaryDirectory() as tmp:
        db = os.path.join(tmp, "seo.sqlite")
        env = dict(os.environ, SEO_OPENAI_API_KEY="bench-key-openai",
                   SEO_OPENAI_BASE_URL=base + "/openai",
                   SEO_ANTHROPIC_API_KEY="bench-key-anthropic",
                   SEO_ANTHROPIC_BASE_URL=base + "/anthropic",
                   ASAN_OPTIONS="detect_leaks=0")
        for d in domains:
            subprocess.run([binary, "--db", db, "add-site", d], env=env, check=True,
                           stdout=subprocess.DEVNULL)
            for p in range(prompts):
                subprocess.run([binary, "--db", db, "add-prompt", d, f"best tool {p}?"], env=env,
                               check=True, stdout=subprocess.DEVNULL)
        port = free_port()
        log = open(os.path.join(tmp, "serve.log"), "w")
        serve = subprocess.Popen([binary, "--db", db, "serve", "--listen", f"127.0.0.1:{port}",
                                  "--api-token", TOKEN, "--no-schedule"], env=env,
                                 stdout=subprocess.DEVNULL, stderr=log)
        try:
            wait_until_serving(port, serve)
            time.sleep(1)
            rss_before = proc_status(serve.pid, "VmRSS")

            # Every site's run is started at the same moment.
            barrier = threading.Barrier(len(domains))
            statuses = [None] * len(domains)

            def start(i):
                barrier.wait()
                statuses[i] = request(port, "POST", f"/api/sites/{domains[i]}/mentions/run")[0]

            starters = [threading.Thread(target=start, args=(i,)) for i in range(len(domains))]
            started = time.time()
            for t in starters:
                t.start()
            for t in starters:
                t.join()

            peak_sampled = rss_before
            end = started + 600
            finished = False
            while time.time() < end:
                peak_sampled = max(peak_sampled, proc_status(serve.pid, "VmRSS"))
                if int(sql(db, "SELECT COUNT(*) FROM mention_runs WHERE finished_at IS NULL")) == 0:
                    finished = True
                    break
                time.sleep(0.02)
            elapsed = time.time() - started
            time.sleep(settle)
            rss_after = proc_status(serve.pid, "VmRSS")
            hwm = proc_status(serve.pid, "VmHWM")
            rows = sql(db, "SELECT COUNT(*), SUM(error IS NULL), SUM(mentioned), "
                           "COALESCE(GROUP_CONCAT(DISTINCT error), '') FROM mention_results")
            count, ok, mentioned, errors = (rows.split("|") + ["", "", "", ""])[:4]
            print(json.dumps({
                "binary": binary, "sites": sites, "prompts": prompts, "engines": 2,
                "padding_mb": padding_mb, "chunked": chunked,
                "answers_202": statuses.count(202), "all_runs_finished": finished,
                "seconds": round(elapsed, 1), "engine_requests": engine.requests,
                "rss_before_mib": round(rss_before / 1024), "rss_peak_sampled_mib":
                round(peak_sampled / 1024), "vm_hwm_mib": round(hwm / 1024),
                "rss_after_mib": round(rss_after / 1024),
                "result_rows": int(count or 0), "rows_without_error": int(ok or 0),
                "rows_mentioned": int(mentioned or 0), "errors": errors}))
        finally:
            serve.terminate()
            serve.wait(timeout=60)
            engine.shutdown()


if __name__ == "__main__":
    main()
