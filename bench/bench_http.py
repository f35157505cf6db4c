"""What the Python benchmark scripts share: the API token they start serve with, a free port on
127.0.0.1, one authorised request, waiting until serve answers, and a figure of /proc/PID/status."""
import http.client
import socket
import time

TOKEN = "bench-token-0123456789"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(port, method, path, body=None, timeout=60):
    """Sends one request with the bench token; gives (status, body bytes, response headers)."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    headers = {"Authorization": "Bearer " + TOKEN}
    if body is not None:
        headers["Content-Type"] = "application/json"
    conn.request(method, path, body=body, headers=headers)
    r = conn.getresponse()
    answer = (r.status, r.read(), r.headers)
    conn.close()
    return answer


def wait_until_serving(port, serve, seconds=30):
    """Waits until GET /api/status answers 200; ends the script when serve (a Popen) exits or
    `seconds` pass first."""
    deadline = time.time() + seconds
    while True:
        try:
            if request(port, "GET", "/api/status", timeout=5)[0] == 200:
                return
        except OSError:
            pass
        if time.time() > deadline or serve.poll() is not None:
            raise SystemExit("serve did not answer")
        time.sleep(0.1)


def proc_status(pid, field):
    """The number of a /proc/PID/status line ("VmRSS" in kB, "Threads"), or -1."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return -1
