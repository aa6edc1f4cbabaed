#!/usr/bin/env bash
# Thousands of open event streams (GET /api/events) on one node: ordinary requests, a
# 20 MiB upload and download, and one write's delivery to every stream, measured with the
# streams open beside the same measurements with none open (the baseline). Also the
# node's resident memory per open stream and its thread count.
# Usage: [STREAMS=2000] bench/events/run.sh [path/to/node]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../lib.sh"
NODE=${1:-$here/../../build/release/bin/node}
STREAMS=${STREAMS:-2000}
work=$(mktemp -d)
trap 'bench_stop ${NODE_PID:-}; rm -rf "$work"' EXIT
ulimit -n 65536 2>/dev/null || true

np=$(bench_free_port)
NODE_DATA_DIR="$work/data" PORT=$np NODE_OPEN_BROWSER=false "$NODE" >/dev/null 2>"$work/node.log" &
NODE_PID=$!
bench_wait_port "$np" "$(date +%s%N)" >/dev/null
base="http://127.0.0.1:$np"
curl -s -c "$work/jar" -H 'X-Requested-With: x' -H 'Content-Type: application/json' \
  -d '{"username":"bench","password":"bench-password","displayName":"Bench"}' "$base/api/auth/register" >/dev/null
cookie="auth_token=$(awk '$6=="auth_token" {print $7}' "$work/jar")"
resource=$(curl -s -H "Cookie: $cookie" -H 'X-Requested-With: x' -H 'Content-Type: application/json' \
  -d '{"title":"bench","templateId":"00000000-0000-4000-9000-000000000001","typeData":{"url":"https://example.com"}}' "$base/api/resources" |
  python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')

field() { python3 -c "import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])" "$1" "$2"; }
base_run=$(python3 "$here/client.py" "$np" "$cookie" 0 "$NODE_PID" "$resource")
with_run=$(python3 "$here/client.py" "$np" "$cookie" "$STREAMS" "$NODE_PID" "$resource")
echo "no streams:    $base_run"
echo "$STREAMS streams: $with_run"
for k in me_p50_ms me_p99_ms upload_20mib_ms download_20mib_ms; do
  echo "$k with/without streams: $(bench_ratio "$(field "$with_run" "$k")" "$(field "$base_run" "$k")")"
done
echo "resident memory per open stream: $(field "$with_run" bytes_per_stream) bytes; node threads: $(field "$with_run" node_threads)"
echo "one write reached all $STREAMS streams in $(field "$with_run" fanout_ms) ms"
