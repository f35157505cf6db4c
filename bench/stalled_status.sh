#!/usr/bin/env bash
# GET /api/status latency of `kestrune serve` while many report requests (POST
# /api/opportunities/scan) wait on a site that accepts connections and never answers: a listener
# on 127.0.0.1 that holds every connection until the run ends.
#
#   bash bench/stalled_status.sh [path/to/kestrune]
#
# Defaults: the optimised binary in build/, 300 waiting scans, 5 status samples each bounded by
# 30 s, port 18092. Override with KESTRUNE, WAITING, SAMPLES, LIMIT, PORT. Traffic stays on
# 127.0.0.1; the held connections are closed at the end, so the scans then answer and serve exits.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/serve_lib.sh
source bench/serve_lib.sh

bin=${1:-${KESTRUNE:-build/kestrune}}
waiting=${WAITING:-300}
samples=${SAMPLES:-5}
limit=${LIMIT:-30}
port=${PORT:-18092}
token=bench-token-0123456789abcdef

command -v python3 >/dev/null || { echo "python3 is missing" >&2; exit 1; }
[ -x "$bin" ] || { echo "no kestrune binary at $bin" >&2; exit 1; }

tmp=$(mktemp -d)
server_pid=
stall_pid=
scan_pids=()
cleanup() {
  # The stalled site goes first: its closed connections let the waiting scans answer.
  if [ -n "$stall_pid" ]; then kill "$stall_pid" 2>/dev/null || true; wait "$stall_pid" 2>/dev/null || true; fi
  for pid in "${scan_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# The stalled site: accepts, never reads or answers; writes how many connections it holds.
python3 - "$tmp/stall" <<'EOF' &
import socket, sys
listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(4096)
with open(sys.argv[1] + ".port", "w") as f:
    f.write(str(listener.getsockname()[1]))
held = []
while True:
    connection, _ = listener.accept()
    held.append(connection)
    with open(sys.argv[1] + ".held", "w") as f:
        f.write(str(len(held)))
EOF
stall_pid=$!
for _ in $(seq 100); do [ -s "$tmp/stall.port" ] && break; sleep 0.05; done
stall_port=$(cat "$tmp/stall.port")

start_serve "$bin" "$tmp" "$port" "$token"
base="http://127.0.0.1:$port"

for _ in $(seq "$waiting"); do
  curl -s -o /dev/null --max-time 300 -H "Authorization: Bearer $token" \
    -H 'Content-Type: application/json' -d "{\"domain\":\"127.0.0.1:$stall_port\"}" \
    "$base/api/opportunities/scan" &
  scan_pids+=($!)
done
# Give the scans up to 10 s to reach the stalled site (each opens two connections to it).
for _ in $(seq 100); do
  held=$(cat "$tmp/stall.held" 2>/dev/null || true)
  [ "${held:-0}" -ge "$((2 * waiting))" ] && break
  sleep 0.1
done
echo "== $waiting scans sent; the stalled site holds $(cat "$tmp/stall.held" 2>/dev/null || echo 0) connections"

echo "== GET /api/status while they wait ($samples samples, each bounded by $limit s)"
for _ in $(seq "$samples"); do
  curl -s -o /dev/null --max-time "$limit" -w '%{http_code} %{time_total}s\n' \
    -H "Authorization: Bearer $token" "$base/api/status" || echo "no answer within ${limit}s"
done
