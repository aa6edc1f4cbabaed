#!/usr/bin/env bash
# The public API's listing with an API key beside the web app's same listing with a session
# cookie, on one node with RESOURCES documents: wrk requests/s and p99 per side, and the ratio
# key/cookie (1 or above: a key costs no more than a cookie). The same for the guard alone
# (GET /api/v1/mcp, answered 405 once the key is accepted, beside GET /api/auth/me, which
# answers from what the cookie's guard found) and for the two "who am I" routes.
#   bench/publicapi/run.sh [path/to/node]   (RESOURCES=200 DURATION=5 for a quick look)
# The machine is shared and noisy: read the ratios, not the absolute figures.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cd "$here/../.."
. bench/lib.sh
NODE=${1:-}
RESOURCES=${RESOURCES:-1000}
DURATION=${DURATION:-10}
THREADS=${THREADS:-2}
CONNECTIONS=${CONNECTIONS:-16}
if [ -z "$NODE" ]; then
  cmake --preset release >/dev/null
  flock /tmp/tw-build.lock cmake --build --preset release --target node >/dev/null
  NODE=build/release/bin/node
fi
work=$(mktemp -d)
trap 'bench_stop ${NODE_PID:-}; rm -rf "$work"' EXIT
port=$(bench_free_port)
base="http://127.0.0.1:$port"

NODE_DATA_DIR="$work/data" PORT=$port NODE_OPEN_BROWSER=false "$NODE" >/dev/null 2>>"$work/node.log" &
NODE_PID=$!
bench_wait_port "$port" "$(date +%s%N)" >/dev/null
api() { curl -sf -b "$work/jar" -c "$work/jar" -H 'X-Requested-With: x' -H 'Content-Type: application/json' "$@"; }
api -d '{"username":"bench","password":"bench-password","displayName":"B"}' "$base/api/auth/register" >/dev/null
for ((i = 0; i < RESOURCES; i++)); do
  printf '{"title":"note %d","templateId":"00000000-0000-4000-9000-000000000004","typeData":{"content":"# note %d\\nsome text"},"tags":["t%d"]}\n' \
    "$i" "$i" "$((i % 10))"
done | while read -r body; do api -d "$body" "$base/api/resources" >/dev/null; done
token=$(api -d '{"name":"bench","modules":["docs"],"access":"read"}' "$base/api/api-keys" |
  python3 -c 'import json, sys; print(json.load(sys.stdin)["token"])')
cookie="auth_token=$(awk '$6=="auth_token" {print $7}' "$work/jar")"
# Both answers must be the same page before their speed means anything.
key_n=$(curl -sf -H "Authorization: Bearer $token" "$base/api/v1/resources?limit=50" |
  python3 -c 'import json, sys; print(len(json.load(sys.stdin)["items"]))')
cookie_n=$(curl -sf -H "Cookie: $cookie" "$base/api/resources?limit=50" | python3 -c 'import json, sys; print(len(json.load(sys.stdin)))')
[ "$key_n" = 50 ] && [ "$cookie_n" = 50 ] || { echo "listings differ: key $key_n, cookie $cookie_n" >&2; exit 1; }

# Measured while no build or test of the shared machine runs.
exec 9>/tmp/tw-build.lock
flock 9
run() { bench_wrk -t"$THREADS" -c"$CONNECTIONS" -d"${DURATION}s" "$@"; }
echo "load before measuring: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; $RESOURCES resources"
printf '%-22s %12s %9s %12s %9s %10s\n' case "key req/s" "key p99" "cookie req/s" "c. p99" key/cookie
for pair in "list 50|/api/v1/resources?limit=50|/api/resources?limit=50" "guard alone|/api/v1/mcp|/api/auth/me" \
  "who am I|/api/v1/me|/api/auth/me"; do
  IFS='|' read -r name keyPath cookiePath <<<"$pair"
  read -r krps kp99 < <(run -H "Authorization: Bearer $token" "$base$keyPath")
  read -r crps cp99 < <(run -H "Cookie: $cookie" "$base$cookiePath")
  printf '%-22s %12s %8sms %12s %8sms %10s\n' "$name" "$krps" "$kp99" "$crps" "$cp99" "$(bench_ratio "$krps" "$crps")"
done
