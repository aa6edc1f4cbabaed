#!/usr/bin/env bash
# A signed-in GET /api/auth/me and GET / (index.html) on the node, beside nginx serving the
# same index.html and returning the same JSON bytes, and a minimal Go net/http server
# answering the same JSON. Also: resident memory with 200 open connections, and whether
# sign-ins (bcrypt) slow other requests down. Prints ratios.
# Usage: bench/http/signed_in.sh [path/to/node]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../lib.sh"
bash "$here/../setup.sh"
NODE=${1:-$here/../../build/release/bin/node}
DURATION=${DURATION:-10s}
CONNS=${CONNS:-50}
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
echo "== wrk -t2 -c$CONNS -d$DURATION (requests/s, p99 ms)"
read -r n1 n1p < <(run -H "Cookie: $cookie" "$base/api/auth/me")
read -r g1 g1p < <(run "http://127.0.0.1:$gp/api/auth/me")
read -r o1 o1p < <(run "http://127.0.0.1:$gop/api/auth/me")
echo "/api/auth/me: node $n1 ($n1p ms), nginx $g1 ($g1p ms), go $o1 ($o1p ms)"
echo "  node/nginx rps $(bench_ratio "$n1" "$g1"), node/go rps $(bench_ratio "$n1" "$o1"), node/nginx p99 $(bench_ratio "$n1p" "$g1p")"
read -r n2 n2p < <(run "$base/")
read -r g2 g2p < <(run "http://127.0.0.1:$gp/")
echo "index.html:   node $n2 ($n2p ms), nginx $g2 ($g2p ms)"
echo "  node/nginx rps $(bench_ratio "$n2" "$g2"), node/nginx p99 $(bench_ratio "$n2p" "$g2p")"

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
