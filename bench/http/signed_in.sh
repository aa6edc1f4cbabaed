#!/usr/bin/env bash
# A signed-in GET /api/auth/me and GET / (index.html) on the node, beside nginx serving the
# same index.html and returning the same JSON bytes, and a minimal Go net/http server
# answering the same JSON. Also: resident memory with 200 open connections, and whether
# sign-ins (bcrypt) slow other requests down. Prints ratios.
# Usage: [DURATION=10s] [CONNS=50] [ROUNDS=3] bench/http/signed_in.sh [path/to/node]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../lib.sh"
bash "$here/../setup.sh"
NODE=${1:-$here/../../build/release/bin/node}
DURATION=${DURATION:-10s}
CONNS=${CONNS:-50}
ROUNDS=${ROUNDS:-3}
work=$(mktemp -d)
GO_PID=
trap 'bench_stop ${NODE_PID:-} ${NGINX_PID:-} $GO_PID; rm -rf "$work" "${NGINX_DIR:-}"' EXIT

np=$(bench_free_port)
NODE_DATA_DIR="$work/data" PORT=$np NODE_OPEN_BROWSER=false "$NODE" >/dev/null 2>"$work/node.log" &
NODE_PID=$!
bench_wait_port "$np" "$(date +%s%N)" >/dev/null
base="http://127.0.0.1:$np"
curl -s -c "$work/jar" -H 'X-Requested-With: x' -H 'Content-Type: application/json' \
  -d '{"username":"bench","password":"bench-password","displayName":"Bench"}' "$base/api/auth/register" >/dev/null
cookie="auth_token=$(awk '$6=="auth_token" {print $7}' "$work/jar")"
me=$(curl -s -H "Cookie: $cookie" "$base/api/auth/me")
curl -s "$base/" >"$work/index.html"
echo "node answers $me"

gp=$(bench_free_port)
mkdir -p "$work/www" && cp "$work/index.html" "$work/www/index.html"
escaped=${me//\'/\\\'}
bench_start_nginx "$gp" "root $work/www; location = /api/auth/me { default_type 'application/json; charset=utf-8'; return 200 '$escaped'; } location / { add_header Cache-Control no-cache; }" >/dev/null 2>&1
bench_wait_port "$gp" "$(date +%s%N)" >/dev/null

gop=$(bench_free_port)
(cd "$here" && /usr/lib/go-1.23/bin/go build -o "$work/baseline" baseline.go)
BODY="$me" PORT=$gop "$work/baseline" &
GO_PID=$!
bench_wait_port "$gop" "$(date +%s%N)" >/dev/null

run() { bench_wrk -t2 -c"$CONNS" -d"$DURATION" "$@"; }
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
# The servers take turns, ROUNDS times, and each figure is the median of its rounds: on a
# shared machine a burst of other work then spoils one round, not one server's figure.
declare -A rps p99
measure() {  # name, wrk arguments...
  local name=$1 r p
  shift
  read -r r p < <(run "$@")
  rps[$name]+="$r "
  p99[$name]+="$p "
}
echo "== wrk -t2 -c$CONNS -d$DURATION, median of $ROUNDS rounds (requests/s, p99 ms)"
for _ in $(seq "$ROUNDS"); do
  measure node_me -H "Cookie: $cookie" "$base/api/auth/me"
  measure nginx_me "http://127.0.0.1:$gp/api/auth/me"
  measure go_me "http://127.0.0.1:$gop/api/auth/me"
  measure node_index "$base/"
  measure nginx_index "http://127.0.0.1:$gp/"
done
for k in "${!rps[@]}"; do
  # shellcheck disable=SC2086
  rps[$k]=$(median ${rps[$k]}); p99[$k]=$(median ${p99[$k]})
done
echo "/api/auth/me: node ${rps[node_me]} (${p99[node_me]} ms), nginx ${rps[nginx_me]} (${p99[nginx_me]} ms), go ${rps[go_me]} (${p99[go_me]} ms)"
echo "  node/nginx rps $(bench_ratio "${rps[node_me]}" "${rps[nginx_me]}"), node/go rps $(bench_ratio "${rps[node_me]}" "${rps[go_me]}"), node/nginx p99 $(bench_ratio "${p99[node_me]}" "${p99[nginx_me]}")"
echo "index.html:   node ${rps[node_index]} (${p99[node_index]} ms), nginx ${rps[nginx_index]} (${p99[nginx_index]} ms)"
echo "  node/nginx rps $(bench_ratio "${rps[node_index]}" "${rps[nginx_index]}"), node/nginx p99 $(bench_ratio "${p99[node_index]}" "${p99[nginx_index]}")"

echo "== resident memory with 200 open connections"
idle=$(bench_rss_tree "$NODE_PID")
python3 - "$np" <<'PY' &
import socket, sys, time
port = int(sys.argv[1])
conns = []
for _ in range(200):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /api/nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    s.recv(4096)
    conns.append(s)
time.sleep(4)
PY
holder=$!
sleep 2
held=$(bench_rss_tree "$NODE_PID")
wait $holder || true
echo "node RSS idle ${idle} KiB, with 200 connections ${held} KiB"

echo "== sign-ins under load: /api/auth/me p99 alone and while 4 clients sign in continuously"
read -r a ap < <(run -H "Cookie: $cookie" "$base/api/auth/me")
stop=$(( $(date +%s) + 12 ))
signers=()
for i in 1 2 3 4; do
  ( while [ "$(date +%s)" -lt $stop ]; do
      curl -s -o /dev/null -H 'X-Requested-With: x' -H 'Content-Type: application/json' \
        -d '{"username":"bench","password":"bench-password"}' "$base/api/auth/login"
    done ) &
  signers+=($!)
done
read -r b bp < <(run -H "Cookie: $cookie" "$base/api/auth/me")
wait "${signers[@]}"
echo "alone: $a rps, p99 $ap ms; with sign-ins: $b rps, p99 $bp ms (p99 ratio $(bench_ratio "$bp" "$ap"))"
