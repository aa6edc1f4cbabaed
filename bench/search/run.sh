#!/usr/bin/env bash
# Listing and search over HTTP with 100k resources (mixed built-in templates, Chinese and English
# text, a tag tree four levels deep), each case beside the same SQL statement run by the sqlite3
# shell on the node's own database file. Prints p50/p99 per case and the ratios node/shell.
#   bench/search/run.sh [path/to/node]   (RESOURCES=10000 RUNS=50 for a quick look)
# The machine is shared and noisy: read the ratios, not the absolute times.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../lib.sh"
NODE=${1:-$here/../../build/release/bin/node}
SQLITE_SHELL=${TW_SQLITE_SHELL:-/opt/tarnwick/sqlite/bin/sqlite3}
RESOURCES=${RESOURCES:-100000}
RUNS=${RUNS:-300}
WARMUP=${WARMUP:-30}
MAX_SECONDS=${MAX_SECONDS:-60} # per case and side; a slow case makes fewer runs (at least 20)
work=$(mktemp -d)
[ -z "${KEEP:-}" ] || echo "work directory (kept): $work"
trap 'bench_stop ${NODE_PID:-}; [ -n "${KEEP:-}" ] || rm -rf "$work"' EXIT
db="$work/data/node.db"
port=$(bench_free_port)
base="http://127.0.0.1:$port"
nanos() { date +%s%N; }
secs_since() { awk -v a="$1" -v b="$(nanos)" 'BEGIN { printf "%.1f", (b - a) / 1e9 }'; }

# Starts the node and waits for its port (a start that rebuilds the search index takes long, so allow minutes).
start_node() {
  NODE_DATA_DIR="$work/data" PORT=$port NODE_OPEN_BROWSER=false "$NODE" >/dev/null 2>>"$work/node.log" &
  NODE_PID=$!
  for _ in $(seq 1 6000); do
    if (exec 3<>/dev/tcp/127.0.0.1/"$port") 2>/dev/null; then return 0; fi
    kill -0 "$NODE_PID" 2>/dev/null || { cat "$work/node.log" >&2; return 1; }
    sleep 0.05
  done
  echo "node never opened port $port" >&2
  return 1
}
api() { curl -sf -b "$work/jar" -c "$work/jar" -H 'X-Requested-With: x' -H 'Content-Type: application/json' "$@"; }
cookie() { echo "auth_token=$(awk '$6=="auth_token" {print $7}' "$work/jar")"; }

# 1. Population: the tag tree through the API, the resources straight into the file.
start_all=$(nanos)
start_node
api -d '{"username":"bench","password":"bench-password","displayName":"B"}' "$base/api/auth/register" >/dev/null
roots=(工作 生活 research infra 学习 finance 旅行 hobby)
python3 "$here/client.py" tags "$port" "$(cookie)" "${roots[@]}"
bench_stop "$NODE_PID"
NODE_PID=
user=$("$SQLITE_SHELL" "$db" "SELECT id FROM users WHERE username = 'bench'")
start_insert=$(nanos)
{
  echo "PRAGMA temp_store = MEMORY;" # else the triggers' temp files go to disk: ~25x slower
  echo ".param init"
  echo ".param set ?1 $RESOURCES"
  echo ".param set ?2 '$user'"
  cat "$here/populate.sql"
} | "$SQLITE_SHELL" -bail "$db" >/dev/null
insert_s=$(secs_since "$start_insert")
start_restart=$(nanos)
start_node
restart_s=$(secs_since "$start_restart")
api -d '{"username":"bench","password":"bench-password"}' "$base/api/auth/login" >/dev/null
counts=$("$SQLITE_SHELL" "$db" "SELECT (SELECT count(*) FROM resources) || ' resources, ' ||
  (SELECT count(*) FROM tags) || ' tags, ' || (SELECT count(*) FROM resource_tags) || ' tag links, ' ||
  (SELECT count(DISTINCT template_id) FROM resources) || ' templates'")
echo "population: $counts in $(secs_since "$start_all") s (bulk insert $insert_s s; node restart" \
  "$restart_s s)"
echo "load before measuring: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

# 2. The cases: name, path, and the statement ListResources builds for it (kind, text, limit).
root=${roots[0]}
cases=(
  "list|/api/resources?limit=50|list||50"
  "list-tag|/api/resources?limit=50&tag=$root|tag|$root|50"
  "list-q-zh|/api/resources?limit=50&q=数据库|fts|数据库|50"
  "list-q-en|/api/resources?limit=50&q=backup|fts|backup|50"
  "search-3-zh|/api/search?q=服务器|fts|服务器|20"
  "search-3-en|/api/search?q=deploy|fts|deploy|20"
  "search-2-zh|/api/search?q=监控|like|监控|20"
  "search-2-en|/api/search?q=qu|like|qu|20"
  "search-1-zh|/api/search?q=库|like|库|20"
)
urlencode() { python3 -c 'import sys, urllib.parse; print(urllib.parse.quote(sys.argv[1], safe="/?&="))' "$1"; }

cols="r.id, r.title, r.template_id, r.description, r.type_data, r.owner_id, r.space_id, r.visibility,
  r.icon_resource_id, r.created_at, r.updated_at"
visible="(r.visibility = 'shared' OR r.owner_id = ?2 OR ?3)"
order="ORDER BY r.updated_at DESC, r.id ASC LIMIT ?9"
# The parameters as .param lines, then the statement, for one case. The numbers differ from the
# node's plain `?`s but every value is bound the same way (the user is an admin: ?3 = 1).
statement() { # kind text limit
  local text=${2//\'/\'\'}
  echo ".param init"
  echo "INSERT INTO temp.sqlite_parameters VALUES ('?2', '$user'), ('?3', 1), ('?9', $3);"
  case $1 in
  list) echo "SELECT DISTINCT $cols FROM resources r WHERE r.deleted_at IS NULL AND $visible $order;" ;;
  tag)
    echo "INSERT INTO temp.sqlite_parameters VALUES ('?1', '$text');"
    echo "WITH RECURSIVE subtree(id, root) AS (SELECT id, name FROM tags WHERE name IN (?1) UNION
      SELECT tp.tag_id, s.root FROM tag_parents tp JOIN subtree s ON tp.parent_id = s.id)
      SELECT DISTINCT $cols FROM resources r WHERE r.deleted_at IS NULL AND EXISTS (SELECT 1 FROM
      resource_tags rt JOIN subtree s ON s.id = rt.tag_id WHERE rt.resource_id = r.id) AND $visible $order;" ;;
  fts)
    echo "INSERT INTO temp.sqlite_parameters VALUES ('?4', '\"${text//\"/\"\"}\"');"
    echo "SELECT DISTINCT $cols FROM resources r WHERE r.deleted_at IS NULL AND $visible AND +r.rowid IN
      (SELECT rowid FROM resources_search WHERE resources_search MATCH ?4) $order;" ;;
  like)
    echo "INSERT INTO temp.sqlite_parameters VALUES ('?4', '%$text%');"
    echo "SELECT DISTINCT $cols FROM resources r WHERE r.deleted_at IS NULL AND $visible AND EXISTS
      (SELECT 1 FROM resource_search_doc d WHERE d.rid = r.rowid AND (d.title LIKE ?4 ESCAPE '\\'
      OR d.description LIKE ?4 ESCAPE '\\' OR d.body LIKE ?4 ESCAPE '\\' OR d.tags LIKE ?4 ESCAPE '\\')) $order;" ;;
  esac
}

# 3. The node: sequential requests over one keep-alive connection.
for c in "${cases[@]}"; do
  IFS='|' read -r name path _ <<<"$c"
  printf '%s\t%s\n' "$name" "$(urlencode "$path")"
done | python3 "$here/client.py" measure "$port" "$(cookie)" "$RUNS" "$WARMUP" "$MAX_SECONDS" >"$work/node.txt"

# 3b. A query of two characters that matches nothing reads every resource. Two clients
# sending such queries must not hold up everyone else's small requests.
scan="$base/api/resources?limit=50&q=qz"
me() { bench_wrk -t1 -c20 -d5s -H "Cookie: $(cookie)" "$base/api/auth/me"; }
read -r alone alone99 < <(me)
stop=$(($(date +%s) + 7))
scanners=()
for _ in 1 2; do
  (while [ "$(date +%s)" -lt $stop ]; do curl -s -o /dev/null -b "$work/jar" "$scan"; done) &
  scanners+=($!)
done
sleep 0.5
read -r busy busy99 < <(me)
wait "${scanners[@]}"
scan_ms=$(curl -s -o /dev/null -w '%{time_total}' -b "$work/jar" "$scan" | awk '{ printf "%.0f", $1 * 1000 }')
echo "GET /api/auth/me: $alone rps, p99 $alone99 ms alone; $busy rps, p99 $busy99 ms while two clients" \
  "send full-scan queries ($scan_ms ms each)"
bench_stop "$NODE_PID"
NODE_PID=

# 4. The shell: the same statement as many times as the node ran it, in one session with
# .timer on. "Run Time: real" comes in whole milliseconds, so user+sys (in microseconds) is read
# too, and a ratio is taken against it where the real p50 is under 1 ms (marked *).
percentiles() { sort -n | awk '{ v[NR] = $1 } END { i50 = int(NR * 0.5 + 0.999999); i99 = int(NR * 0.99 + 0.999999);
  printf "%.3f %.3f\n", v[i50], v[i99] }'; }
row() { printf '%-12s %5s %4s %4s | %9s %9s | %9s %9s | %9s %9s | %7s %7s\n' "$@"; }
row case runs rows sql "node p50" "node p99" "real p50" "real p99" "cpu p50" "cpu p99" "x p50" "x p99"
for c in "${cases[@]}"; do
  IFS='|' read -r name _ kind text limit <<<"$c"
  read -r _ runs rows np50 np99 < <(grep "^$name " "$work/node.txt")
  statement "$kind" "$text" "$limit" >"$work/case.sql"
  sqlrows=$("$SQLITE_SHELL" -bail "$db" <"$work/case.sql" | wc -l)
  {
    grep '^\.param\|^INSERT INTO temp' "$work/case.sql"
    echo ".output /dev/null"
    echo ".timer on"
    stmt=$(grep -v '^\.param\|^INSERT INTO temp' "$work/case.sql")
    for ((i = 0; i < runs + (WARMUP < 5 ? WARMUP : 5); i++)); do echo "$stmt"; done
  } >"$work/timed.sql"
  "$SQLITE_SHELL" -bail "$db" <"$work/timed.sql" | grep '^Run Time' | tail -n "$runs" >"$work/times.txt"
  read -r sp50 sp99 < <(awk '{ print $4 * 1000 }' "$work/times.txt" | percentiles)
  read -r cp50 cp99 < <(awk '{ print ($6 + $8) * 1000 }' "$work/times.txt" | percentiles)
  if awk -v v="$sp50" 'BEGIN { exit !(v < 1) }'; then
    x50="$(bench_ratio "$np50" "$cp50")*" x99="$(bench_ratio "$np99" "$cp99")*"
  else
    x50=$(bench_ratio "$np50" "$sp50") x99=$(bench_ratio "$np99" "$sp99")
  fi
  row "$name" "$runs" "$rows" "$sqlrows" "$np50" "$np99" "$sp50" "$sp99" "$cp50" "$cp99" "$x50" "$x99"
done
echo "ms; rows: answer size from the node, sql: from the shell; real/cpu: the shell's Run Time real and"
echo "user+sys; x: node / shell real (* node / shell cpu, where real p50 < 1 ms)"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
