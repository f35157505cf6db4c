# Sourced by the whole-process benchmarks: starts `kestrune serve` and waits until it answers.
#
#   start_serve BINARY DIR PORT TOKEN   sets server_pid; the database and log live in DIR

start_serve() {
  local bin=$1 dir=$2 port=$3 token=$4
  "$bin" --db "$dir/seo.sqlite" serve --listen "127.0.0.1:$port" --api-token "$token" \
    2>"$dir/serve.log" &
  server_pid=$!
  for _ in $(seq 100); do
    curl -sf -o /dev/null -H "Authorization: Bearer $token" "http://127.0.0.1:$port/api/status" &&
      return 0
    kill -0 "$server_pid" 2>/dev/null || { cat "$dir/serve.log" >&2; exit 1; }
    sleep 0.1
  done
  echo "serve did not answer on port $port" >&2
  exit 1
}
