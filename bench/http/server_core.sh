#!/usr/bin/env bash
# The server core beside nginx, started the same way on loopback:
#   - time from exec until the port accepts connections, and idle resident memory;
#   - wrk against the node's 404 JSON answer and nginx returning the same bytes.
# Prints ratios node/nginx. Usage: bench/http/server_core.sh [path/to/node]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../lib.sh"
NODE=${1:-$here/../../build/release/bin/node}
DURATION=${DURATION:-10s}
CONNS=${CONNS:-50}
RUNS=${RUNS:-5}
work=$(mktemp -d)
trap 'bench_stop ${NODE_PID:-} ${NGINX_PID:-}; rm -rf "$work" "${NGINX_DIR:-}"' EXIT

# Both set STARTUP_MS; neither may run in a command substitution, whose pipe the server
# would inherit and hold open.
start_node() {
  local port=$1 t0
  t0=$(date +%s%N)
  NODE_DATA_DIR="$work/data" PORT=$port NODE_OPEN_BROWSER=false "$NODE" >/dev/null 2>"$work/node.log" &
  NODE_PID=$!
  STARTUP_MS=$(bench_wait_port "$port" "$t0")
}

start_nginx() {
  local port=$1 t0
  t0=$(date +%s%N)
  bench_start_nginx "$port" "location / { default_type application/json; return 404 '{\"error\":\"not found\"}'; }" >/dev/null 2>&1
  STARTUP_MS=$(bench_wait_port "$port" "$t0")
}

echo "== start-up time and idle memory (median of $RUNS starts)"
node_ms=(); nginx_ms=(); node_kb=(); nginx_kb=()
for _ in $(seq 1 "$RUNS"); do
  p=$(bench_free_port); start_node "$p"; node_ms+=("$STARTUP_MS"); sleep 1; node_kb+=("$(bench_rss_tree "$NODE_PID")")
  bench_stop "$NODE_PID"; NODE_PID=
  p=$(bench_free_port); start_nginx "$p"; nginx_ms+=("$STARTUP_MS"); sleep 1; nginx_kb+=("$(bench_rss_tree "$NGINX_PID")")
  bench_stop "$NGINX_PID"; NGINX_PID=; rm -rf "$NGINX_DIR"
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
nm=$(median "${node_ms[@]}"); gm=$(median "${nginx_ms[@]}")
nk=$(median "${node_kb[@]}"); gk=$(median "${nginx_kb[@]}")
echo "exec to listening: node ${nm} ms, nginx ${gm} ms, ratio $(bench_ratio "$nm" "$gm")"
echo "idle RSS:          node ${nk} KiB, nginx ${gk} KiB (master and workers), ratio $(bench_ratio "$nk" "$gk")"

echo "== wrk -t2 -c$CONNS -d$DURATION against a 404 JSON answer"
np=$(bench_free_port); start_node "$np"
gp=$(bench_free_port); start_nginx "$gp"
curl -s "http://127.0.0.1:$np/api/nothing"; echo "  <- node"
curl -s "http://127.0.0.1:$gp/api/nothing"; echo "  <- nginx"
read -r nrps np99 < <(bench_wrk -t2 -c"$CONNS" -d"$DURATION" "http://127.0.0.1:$np/api/nothing")
read -r grps gp99 < <(bench_wrk -t2 -c"$CONNS" -d"$DURATION" "http://127.0.0.1:$gp/api/nothing")
echo "requests/s: node $nrps, nginx $grps, ratio $(bench_ratio "$nrps" "$grps")"
echo "p99 ms:     node $np99, nginx $gp99, ratio $(bench_ratio "$np99" "$gp99")"
