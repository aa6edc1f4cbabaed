#!/usr/bin/env bash
# The coordinator beside a minimal Beast WebSocket relay (the library's ceiling here):
# envelopes relayed per second between two connected devices and their round-trip
# p50/p99; resident memory per idle connected device with COUNT devices; device tokens
# issued per second beside pairs of plain 404 answers of the same server.
# Usage: [COUNT=1000] [N=100000] bench/coordinator/run.sh [build/bench/bin]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../lib.sh"
BIN=${1:-$here/../../build/bench/bin}
COUNT=${COUNT:-1000}
N=${N:-100000}
work=$(mktemp -d)
trap 'bench_stop ${COORD_PID:-}; bench_stop ${RELAY_PID:-}; rm -rf "$work"' EXIT
ulimit -n 8192 2>/dev/null || true

cp=$(bench_free_port)
COORDINATOR_DATA_DIR="$work/data" PORT=$cp BIND_ADDR=127.0.0.1 COORDINATOR_STUN_PORT=0 \
  COORDINATOR_OPEN_SIGNUP=1 COORDINATOR_ENVELOPES_PER_SECOND=100000000 \
  "$BIN/coordinator" >/dev/null 2>"$work/coordinator.log" &
COORD_PID=$!
bench_wait_port "$cp" "$(date +%s%N)" >/dev/null
rp=$(bench_free_port)
"$BIN/coordinator_bench" echo-relay "$rp" &
RELAY_PID=$!
bench_wait_port "$rp" "$(date +%s%N)" >/dev/null

curl -s -H 'Content-Type: application/json' -d '{"username":"relay","password":"bench-password"}' \
  "http://127.0.0.1:$cp/api/auth/register" >/dev/null

field() { python3 -c "import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])" "$1" "$2"; }
ratio() { python3 -c "import sys; print(f'{float(sys.argv[1])/float(sys.argv[2]):.2f}')" "$1" "$2"; }

coord=$("$BIN/coordinator_bench" relay "$cp" relay bench-password "$N")
base=$("$BIN/coordinator_bench" relay-baseline "$rp" "$N")
echo "relay, coordinator: $coord"
echo "relay, Beast echo:  $base"
echo "envelopes/s coordinator/echo: $(ratio "$(field "$coord" envelopes_per_s)" "$(field "$base" envelopes_per_s)")"
echo "round trip p50 coordinator/echo: $(ratio "$(field "$coord" rtt_p50_us)" "$(field "$base" rtt_p50_us)")"
echo "round trip p99 coordinator/echo: $(ratio "$(field "$coord" rtt_p99_us)" "$(field "$base" rtt_p99_us)")"

idle=$("$BIN/coordinator_bench" idle "$cp" "$COORD_PID" "$COUNT")
idleBase=$("$BIN/coordinator_bench" idle-baseline "$rp" "$RELAY_PID" "$COUNT")
echo "idle, coordinator: $idle"
echo "idle, Beast echo:  $idleBase"
echo "bytes per idle device: $(field "$idle" bytes_per_socket) (echo relay: $(field "$idleBase" bytes_per_socket); goal under 20480)"

curl -s -H 'Content-Type: application/json' -d '{"username":"tokens","password":"bench-password"}' \
  "http://127.0.0.1:$cp/api/auth/register" >/dev/null
tok=$("$BIN/coordinator_bench" tokens "$cp" tokens bench-password 5)
echo "tokens: $tok"
echo "tokens/s beside 404 pairs/s: $(ratio "$(field "$tok" tokens_per_s)" "$(field "$tok" not_found_pairs_per_s)")"
