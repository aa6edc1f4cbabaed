#!/usr/bin/env bash
# The database side by side with the sqlite3 shell built from the same SQLite source, on the
# same file: the start-up check of the search index and its rebuild, a trigram search and a
# one-character LIKE search, with 10k and 100k resources. Prints times and ratios; the
# machines are shared and noisy, so read the ratios, not the absolute times.
#   bench/db/run.sh              (SIZES="1000" bench/db/run.sh for a quick look)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
SQLITE_SHELL=${TW_SQLITE_SHELL:-/opt/tarnwick/sqlite/bin/sqlite3}
SIZES=${SIZES:-"10000 100000"}

cmake --preset bench >/dev/null
flock /tmp/tw-build.lock cmake --build --preset bench --target tw_db_bench >/dev/null
BENCH=build/bench/bin/tw_db_bench
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

nanos() { date +%s%N; }

# Milliseconds per run of a SQL file given to the shell `reps` times in one process, less
# the time the shell takes to start, open the file and exit.
shell_ms() { # db sqlfile reps
  local db=$1 sql=$2 reps=$3 all="$WORK/all.sql" t0 t1 t2
  : >"$all"
  for ((i = 0; i < reps; i++)); do cat "$sql" >>"$all"; done
  t0=$(nanos); echo "SELECT 1;" | "$SQLITE_SHELL" "$db" >/dev/null; t1=$(nanos)
  "$SQLITE_SHELL" "$db" <"$all" >/dev/null; t2=$(nanos)
  awk -v a="$t0" -v b="$t1" -v c="$t2" -v n="$reps" 'BEGIN { printf "%.3f", ((c - b) - (b - a)) / n / 1e6 }'
}

# real_time in ms of one benchmark from the CSV output, and its "rows" counter.
node_ms() { awk -F, -v name="\"$1\"" '$1 == name { printf "%.3f", $3 }' "$2"; }
node_rows() { awk -F, -v name="\"$1\"" 'NR == 1 { for (i = 1; i <= NF; i++) if ($i == "\"rows\"") col = i } $1 == name { print $col + 0 }' "$2"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

cat >"$WORK/rebuild.sql" <<'SQL'
BEGIN IMMEDIATE;
INSERT INTO resources_search (resources_search) VALUES ('delete-all');
INSERT INTO resources_search (rowid, title, description, body, tags)
SELECT rid, title, description, body, tags FROM resource_search_doc;
COMMIT;
SQL
"$BENCH" sql trigram >"$WORK/trigram.sql"
"$BENCH" sql like >"$WORK/like.sql"

printf '%-8s %-22s %12s %12s %10s %s\n' resources measure "node ms" "shell ms" node/shell rows
for n in $SIZES; do
  db="$WORK/bench-$n.db"
  start=$(nanos)
  "$BENCH" generate "$db" "$n"
  gen_s=$(awk -v a="$start" -v b="$(nanos)" 'BEGIN { printf "%.1f", (b - a) / 1e9 }')
  "$BENCH" run "$db" --benchmark_format=csv --benchmark_min_time=2 >"$WORK/node-$n.csv" 2>/dev/null

  without=$(node_ms startup/without_index_check "$WORK/node-$n.csv")
  with=$(node_ms startup/with_index_check "$WORK/node-$n.csv")
  added=$(awk -v a="$with" -v b="$without" 'BEGIN { printf "%.3f", a - b }')
  printf '%-8s %-22s %12s %12s %10s\n' "$n" "start-up, no index" "$without" - -
  printf '%-8s %-22s %12s %12s %10s   (with check / without: %s)\n' "$n" "start-up, index check" "$with" - - "$(ratio "$with" "$without")"
  printf '%-8s %-22s %12s\n' "$n" "added by check" "$added"

  reps_rebuild=5 reps_trigram=200 reps_like=10
  [ "$n" -ge 100000 ] && reps_like=3
  node=$(node_ms rebuild_search_index "$WORK/node-$n.csv")
  shell=$(shell_ms "$db" "$WORK/rebuild.sql" "$reps_rebuild")
  printf '%-8s %-22s %12s %12s %10s\n' "$n" "rebuild search index" "$node" "$shell" "$(ratio "$node" "$shell")"

  for kind in trigram like; do
    name=query/trigram reps=$reps_trigram
    [ "$kind" = like ] && name=query/like_one_char reps=$reps_like
    node=$(node_ms "$name" "$WORK/node-$n.csv")
    shell=$(shell_ms "$db" "$WORK/$kind.sql" "$reps")
    rows_node=$(node_rows "$name" "$WORK/node-$n.csv")
    rows_shell=$("$SQLITE_SHELL" "$db" "SELECT count(*) FROM ($(sed 's/;$//' "$WORK/$kind.sql"))")
    printf '%-8s %-22s %12s %12s %10s %s/%s\n' "$n" "$name" "$node" "$shell" "$(ratio "$node" "$shell")" "$rows_node" "$rows_shell"
  done
  printf '%-8s %-22s %12s   (generated in %ss, %s MB)\n' "$n" "" "" "$gen_s" "$(du -m "$db" | cut -f1)"
done
