#!/usr/bin/env bash
# A catalogue of COUNT resources (100,000 by default) built and applied through the resource
# service, beside the sqlite3 shell (built from the same SQLite source) writing the same stub
# rows as plain upserts in one transaction on a node database of its own. Prints times and
# each ratio to the shell's upserts; the machines are shared and noisy, so read the ratios.
#   bench/catalog/run.sh            (COUNT=10000 bench/catalog/run.sh for a quick look)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
SQLITE_SHELL=${TW_SQLITE_SHELL:-/opt/tarnwick/sqlite/bin/sqlite3}
COUNT=${COUNT:-100000}

cmake --preset bench >/dev/null
flock /tmp/tw-build.lock cmake --build --preset bench --target tw_catalog_bench >/dev/null
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

build/bench/bin/tw_catalog_bench "$WORK" "$COUNT" >"$WORK/node.txt"
t0=$(date +%s%N)
"$SQLITE_SHELL" "$WORK/baseline.db" <"$WORK/upserts.sql" >/dev/null
t1=$(date +%s%N)
raw=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.1f", (b - a) / 1e6 }')
rows=$("$SQLITE_SHELL" "$WORK/baseline.db" "SELECT count(*) FROM resources WHERE is_stub")
[ "$rows" = "$COUNT" ] || { echo "the shell wrote $rows rows, expected $COUNT" >&2; exit 1; }

echo "$COUNT entries; sqlite3 shell, upserts in one transaction: $raw ms"
while read -r name ms; do
  awk -v n="$name" -v m="$ms" -v r="$raw" 'BEGIN { printf "%-12s %9.1f ms  %5.2fx the shell\n", n, m, m / r }'
done <"$WORK/node.txt"
