#!/usr/bin/env bash
# Whole-process throughput and latency of `kestrune serve`: GET /api/status and GET /api/sites over
# keep-alive connections, measured with wrk against a server on a temporary database.
#
#   bash bench/http_wrk.sh [path/to/kestrune]
#
# Defaults: the optimised binary in build/, 64 connections, 4 wrk threads, 10 s per route, port
# 18091. Override with KESTRUNE, CONNECTIONS, THREADS, DURATION, PORT, SITES. Traffic stays on
# 127.0.0.1 and every run is bounded by DURATION.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=bench/serve_lib.sh
source bench/serve_lib.sh

bin=${1:-${KESTRUNE:-build/kestrune}}
connections=${CONNECTIONS:-64}
threads=${THREADS:-4}
duration=${DURATION:-10s}
port=${PORT:-18091}
sites=${SITES:-5}
token=bench-token-0123456789abcdef

command -v wrk >/dev/null || { echo "wrk is missing (apt-get install wrk)" >&2; exit 1; }
[ -x "$bin" ] || { echo "no kestrune binary at $bin" >&2; exit 1; }

tmp=$(mktemp -d)
server_pid=
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$tmp"
}
trap cleanup EXIT

start_serve "$bin" "$tmp" "$port" "$token"
base="http://127.0.0.1:$port"

for i in $(seq "$sites"); do
  curl -sf -o /dev/null -H "Authorization: Bearer $token" -H 'Content-Type: application/json' \
    -d "{\"domain\":\"site$i.example\"}" "$base/api/sites"
done

for path in /api/status /api/sites; do
  echo "== GET $path ($connections connections, $threads threads, $duration, keep-alive)"
  wrk -t"$threads" -c"$connections" -d"$duration" --latency \
    -H "Authorization: Bearer $token" "$base$path"
done
