#!/usr/bin/env bash
# `node backup create` and `node backup restore` beside `tar -c | age -r` and
# `age -d | tar -x` on the same data directory of about SIZE_MB (a database plus
# attachment files of 4 MiB), as wall-clock seconds, the ratio baseline/node (above 1:
# the node is faster) and each side's peak resident memory. Run it at two sizes to see
# that the node's memory does not grow with the data. The node's passphrase costs one
# scrypt derivation (work factor 18) per run; the baseline uses an X25519 key.
#   bench/backup/run.sh              (SIZE_MB=128 bench/backup/run.sh for a quick look)
#   NODE_BIN=path/to/node bench/backup/run.sh   to measure a node built elsewhere
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
. bench/lib.sh
SIZE_MB=${SIZE_MB:-1024}

if [ -z "${NODE_BIN:-}" ]; then
  cmake --preset release >/dev/null
  flock /tmp/tw-build.lock cmake --build --preset release --target node >/dev/null
  NODE_BIN=build/release/bin/node
fi
NODE_BIN=$(realpath "$NODE_BIN")
work=$(mktemp -d -p "${BENCH_DIR:-/var/tmp}")
trap 'rm -rf "$work"' EXIT
# Measured while no build or test of the shared machine runs.
exec 9>/tmp/tw-build.lock
flock 9

# The data: a twentieth as database rows, the rest as attachment files.
data=$work/data
mkdir -p "$data/uploads"
db_mb=$((SIZE_MB / 20 + 1))
sqlite3 "$data/node.db" "CREATE TABLE blobs(b BLOB);
  WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $((db_mb * 16)))
  INSERT INTO blobs SELECT randomblob(65536) FROM n;"
for ((i = 0; i < (SIZE_MB - db_mb) / 4; i++)); do
  d=$(printf '%02x' $((i % 256)))
  mkdir -p "$data/uploads/$d"
  head -c $((4 << 20)) /dev/urandom >"$data/uploads/$d/file$i"
done
age-keygen -o "$work/key" 2>/dev/null
recipient=$(age-keygen -y "$work/key")

export NODE_DATA_DIR=$data JWT_SECRET=bench-secret TW_BACKUP_PASSPHRASE=bench-passphrase-long TW_BACKUP_YES=1
export NODE_OPEN_BROWSER=false
unset ENCRYPTION_KEY FILE_STORAGE_PATH DEVICE_KEY_PATH STORAGE_BACKEND DATABASE_URL

# Seconds and peak resident KiB of a command (its children included), as "s kib".
measure() {
  local out=$work/time.$RANDOM
  /usr/bin/time -v -o "$out" "$@" >/dev/null
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i] }
              /Maximum resident/ { m = $2 } END { printf "%.2f %d\n", s, m }' "$out"
}

read -r c_node c_node_kb < <(measure "$NODE_BIN" backup create "$work/node.twbackup")
read -r c_base c_base_kb < <(measure bash -c "tar -C '$data' -cf - . | age -r '$recipient' -o '$work/base.age'")

mkdir -p "$work/restored" "$work/base-restored"
read -r r_node r_node_kb < <(NODE_DATA_DIR=$work/restored measure "$NODE_BIN" backup restore "$work/node.twbackup")
read -r r_base r_base_kb < <(measure bash -c "age -d -i '$work/key' '$work/base.age' | tar -C '$work/base-restored' -xf -")
cmp -s "$data/uploads/00/file0" "$work/restored/uploads/00/file0" || { echo "the node's restore differs" >&2; exit 1; }

printf '%-8s %9s %9s %10s %13s %13s   (%d MB)\n' "" "node s" "base s" "base/node" "node peak KiB" "base peak KiB" "$SIZE_MB"
printf '%-8s %9s %9s %10s %13s %13s\n' create "$c_node" "$c_base" "$(bench_ratio "$c_base" "$c_node")" "$c_node_kb" "$c_base_kb"
printf '%-8s %9s %9s %10s %13s %13s\n' restore "$r_node" "$r_base" "$(bench_ratio "$r_base" "$r_node")" "$r_node_kb" "$r_base_kb"
