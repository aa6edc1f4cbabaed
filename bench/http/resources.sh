#!/usr/bin/env bash
# Creates and updates per second over HTTP for a resource with five text fields, beside
# the same with two secret fields sealed on every write. Prints the ratio.
# Usage: bench/http/resources.sh [path/to/node]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../lib.sh"
NODE=${1:-$here/../../build/release/bin/node}
DURATION=${DURATION:-10s}
work=$(mktemp -d)
trap 'bench_stop ${NODE_PID:-}; rm -rf "$work"' EXIT

port=$(bench_free_port)
NODE_DATA_DIR="$work/data" PORT=$port NODE_OPEN_BROWSER=false "$NODE" >/dev/null 2>"$work/node.log" &
NODE_PID=$!
bench_wait_port "$port" "$(date +%s%N)" >/dev/null
base="http://127.0.0.1:$port"
api() { curl -s -b "$work/jar" -c "$work/jar" -H 'X-Requested-With: x' -H 'Content-Type: application/json' "$@"; }
api -d '{"username":"bench","password":"bench-password","displayName":"B"}' "$base/api/auth/register" >/dev/null
cookie="auth_token=$(awk '$6=="auth_token" {print $7}' "$work/jar")"

fields() { # $1: number of secret fields
  local f='' i
  for i in 1 2 3 4 5; do f+="{\"key\":\"t$i\",\"label\":\"T$i\",\"fieldType\":\"text\"},"; done
  for ((i = 1; i <= $1; i++)); do f+="{\"key\":\"s$i\",\"label\":\"S$i\",\"fieldType\":\"secret\"},"; done
  echo "[${f%,}]"
}
plain=$(api -d "{\"name\":\"plain\",\"fields\":$(fields 0)}" "$base/api/templates" | sed -n 's/^{"id":"\([^"]*\)".*/\1/p')
sealed=$(api -d "{\"name\":\"sealed\",\"fields\":$(fields 2)}" "$base/api/templates" | sed -n 's/^{"id":"\([^"]*\)".*/\1/p')
text='"t1":"alpha text","t2":"beta text","t3":"gamma text","t4":"delta text","t5":"epsilon text"'

# wrk scripts: POST a new resource; PATCH one existing resource.
lua() { # $1 method, $2 body
  cat <<LUA
wrk.method = "$1"
wrk.body = [[$2]]
wrk.headers["Content-Type"] = "application/json"
wrk.headers["X-Requested-With"] = "bench"
wrk.headers["Cookie"] = "$cookie"
LUA
}
measure() { # $1 template id, $2 type data
  local body="{\"title\":\"Bench\",\"templateId\":\"$1\",\"typeData\":{$2}}" id
  lua POST "$body" >"$work/post.lua"
  read -r c _ < <(bench_wrk -t2 -c8 -d"$DURATION" -s "$work/post.lua" "$base/api/resources")
  id=$(api -d "$body" "$base/api/resources" | sed 's/^{"id":"\([^"]*\)".*/\1/')
  lua PATCH "{\"title\":\"Bench 2\",\"typeData\":{$2}}" >"$work/patch.lua"
  read -r u _ < <(bench_wrk -t2 -c8 -d"$DURATION" -s "$work/patch.lua" "$base/api/resources/$id")
  echo "$c $u"
}
read -r pc pu < <(measure "$plain" "$text")
read -r sc su < <(measure "$sealed" "$text,\"s1\":\"first secret\",\"s2\":\"second secret\"")
echo "creates/s: five text fields $pc, with two secrets $sc, ratio $(bench_ratio "$sc" "$pc")"
echo "updates/s: five text fields $pu, with two secrets $su, ratio $(bench_ratio "$su" "$pu")"
