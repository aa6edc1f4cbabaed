#!/usr/bin/env bash
# Start-up time with 10k and 100k resources: from starting the node to its first answered
# request, beside the sqlite3 shell opening the same file and running one search query, and
# beside the node starting on a data directory without resources. Several node binaries can
# be given (say the builds before and after a change); each is measured on the same files.
# Afterwards each one's search is checked against the search view read by the shell.
#   bench/startup/run.sh [node ...]   (SIZES="10000" RUNS=3 for a quick look)
# Figures are medians over RUNS starts; the machine is shared and noisy: read the ratios.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../lib.sh"
NODES=("$@")
[ ${#NODES[@]} -gt 0 ] || NODES=("$here/../../build/bench/bin/node")
SQLITE_SHELL=${TW_SQLITE_SHELL:-/opt/tarnwick/sqlite/bin/sqlite3}
SIZES=${SIZES:-"10000 100000"}
RUNS=${RUNS:-5}
work=$(mktemp -d)
trap 'bench_stop ${NODE_PID:-}; rm -rf "$work"' EXIT
port=$(bench_free_port)
base="http://127.0.0.1:$port"
# A term found in a few resources at either size, and its query as the node runs it.
TERM_Q="#4242"
SHELL_QUERY="SELECT count(*) FROM resources r WHERE r.deleted_at IS NULL AND r.rowid IN
  (SELECT rowid FROM resources_search WHERE resources_search MATCH '\"$TERM_Q\"');"
TRUTH_QUERY="SELECT count(*) FROM resources r JOIN resource_search_doc d ON d.rid = r.rowid
  WHERE r.deleted_at IS NULL AND (d.title LIKE '%$TERM_Q%' OR d.description LIKE '%$TERM_Q%'
  OR d.body LIKE '%$TERM_Q%' OR d.tags LIKE '%$TERM_Q%');"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
nanos() { date +%s%N; }
api() { curl -sf -b "$work/jar" -c "$work/jar" -H 'X-Requested-With: x' -H 'Content-Type: application/json' "$@"; }
cookie() { echo "auth_token=$(awk '$6=="auth_token" {print $7}' "$work/jar")"; }

start_node() { # node data_dir: in the background, until the port opens
  NODE_DATA_DIR="$2" PORT=$port NODE_OPEN_BROWSER=false "$1" >/dev/null 2>>"$work/node.log" &
  NODE_PID=$!
  bench_wait_port "$port" "$(nanos)" >/dev/null
}

# A data directory with the account "bench", a tag tree and n resources written by the shell.
populate() { # n dir
  rm -f "$work/jar"
  start_node "${NODES[0]}" "$2"
  api -d '{"username":"bench","password":"bench-password","displayName":"B"}' "$base/api/auth/register" >/dev/null
  python3 "$here/../search/client.py" tags "$port" "$(cookie)" 工作 生活 research infra 学习 finance 旅行 hobby
  bench_stop "$NODE_PID"
  NODE_PID=
  [ "$1" -gt 0 ] || return 0
  local user
  user=$("$SQLITE_SHELL" "$2/node.db" "SELECT id FROM users WHERE username = 'bench'")
  {
    echo "PRAGMA temp_store = MEMORY;"
    echo ".param init"
    echo ".param set ?1 $1"
    echo ".param set ?2 '$user'"
    cat "$here/../search/populate.sql"
  } | "$SQLITE_SHELL" -bail "$2/node.db" >/dev/null
}

node_ms() { # node dir: median of RUNS starts, after one start not counted
  python3 "$here/first_answer.py" "$1" "$2" "$port" >/dev/null
  for ((i = 0; i < RUNS; i++)); do python3 "$here/first_answer.py" "$1" "$2" "$port"; done | median
}

shell_ms() { # dir: median of RUNS shell processes opening the file and running the query
  for ((i = 0; i < RUNS; i++)); do
    local t0
    t0=$(nanos)
    "$SQLITE_SHELL" "$1/node.db" "$SHELL_QUERY" >/dev/null
    awk -v a="$t0" -v b="$(nanos)" 'BEGIN { printf "%.0f\n", (b - a) / 1e6 }'
  done | median
}

# The node's answer to the list query for the term, beside the search view's.
check_search() { # node dir
  rm -f "$work/jar"
  start_node "$1" "$2"
  api -d '{"username":"bench","password":"bench-password"}' "$base/api/auth/login" >/dev/null
  local got want
  got=$(api "$base/api/resources?limit=200&q=$(python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1]))' "$TERM_Q")" |
    python3 -c 'import json, sys; print(len(json.load(sys.stdin)))')
  bench_stop "$NODE_PID"
  NODE_PID=
  want=$("$SQLITE_SHELL" "$2/node.db" "$TRUTH_QUERY")
  [ "$got" = "$want" ] && echo "$got found, as the view says" || echo "MISMATCH: $got found, the view says $want"
}

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores; $RUNS starts each, medians"
populate 0 "$work/empty"
printf '%-9s %-40s %9s %9s %9s %9s\n' resources node "node ms" "empty ms" "shell ms" "node/shell"
for n in $SIZES; do
  dir="$work/data-$n"
  t0=$(nanos)
  populate "$n" "$dir"
  echo "$n resources written in $(awk -v a="$t0" -v b="$(nanos)" 'BEGIN { printf "%.0f", (b - a) / 1e9 }') s" \
    "($(du -m "$dir/node.db" | cut -f1) MB)"
  shell=$(shell_ms "$dir")
  for node in "${NODES[@]}"; do
    empty=$(node_ms "$node" "$work/empty")
    ms=$(node_ms "$node" "$dir")
    printf '%-9s %-40s %9s %9s %9s %9s   (x empty %s)\n' "$n" "$node" "$ms" "$empty" "$shell" \
      "$(bench_ratio "$ms" "$shell")" "$(bench_ratio "$ms" "$empty")"
    echo "          search for $TERM_Q after start: $(check_search "$node" "$dir")"
  done
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
