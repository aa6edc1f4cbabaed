#!/usr/bin/env bash
# `node backup create` and `node backup restore` beside `tar -c | age -r` and
# `age -d | tar -x` on the same data directory of about SIZE_MB (a database plus
# attachment files of 4 MiB), as wall-clock seconds, the ratio baseline/node (above 1:
# the node is faster) and each side's peak resident memory. Run it at two sizes to see
# that the node's memory does not grow with the data. The node seals to a passphrase,
# which costs one scrypt derivation (work factor 18) per run. Two baselines: `age -p`
# with the same passphrase (the same derivation; age reads it from a terminal, so a
# pseudo-terminal answers its prompts) and `age -r` with an X25519 key, which pays none.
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
passphrase=bench-passphrase-long

# tty_answer.py PASSPHRASE CMD runs `bash -c CMD` on a pseudo-terminal and types the
# passphrase at each of its passphrase prompts; exits with the command's status.
cat >"$work/tty_answer.py" <<'PY'
import os, pty, sys
answer, cmd = sys.argv[1].encode() + b"\n", sys.argv[2]
pid, fd = pty.fork()
if pid == 0:
    os.execvp("bash", ["bash", "-c", cmd])
seen = b""
while True:
    try:
        out = os.read(fd, 4096)
    except OSError:  # EIO: the command and its children have closed the terminal
        break
    if not out:
        break
    seen += out
    if b"passphrase" in seen.lower() and seen.endswith(b": "):
        os.write(fd, answer)
        seen = b""
_, status = os.waitpid(pid, 0)
sys.exit(os.waitstatus_to_exitcode(status))
PY

export NODE_DATA_DIR=$data JWT_SECRET=bench-secret TW_BACKUP_PASSPHRASE=$passphrase TW_BACKUP_YES=1
export NODE_OPEN_BROWSER=false
unset ENCRYPTION_KEY FILE_STORAGE_PATH DEVICE_KEY_PATH STORAGE_BACKEND DATABASE_URL

# Seconds and peak resident KiB of a command (its children included), as "s kib". Each
# starts with nothing left to write back: the node's restore flushes what it wrote, and on
# ext4 a flush also waits for whatever an earlier step left dirty.
measure() {
  local out=$work/time.$RANDOM
  sync
  /usr/bin/time -v -o "$out" "$@" >/dev/null
  awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0; for (i = 1; i <= n; i++) s = s * 60 + t[i] }
              /Maximum resident/ { m = $2 } END { printf "%.2f %d\n", s, m }' "$out"
}

read -r c_node c_node_kb < <(measure "$NODE_BIN" backup create "$work/node.twbackup")
read -r c_key c_key_kb < <(measure bash -c "tar -C '$data' -cf - . | age -r '$recipient' -o '$work/key.age'")
read -r c_pass c_pass_kb < <(measure python3 "$work/tty_answer.py" "$passphrase" "tar -C '$data' -cf - . | age -p -o '$work/pass.age'")

mkdir -p "$work/restored" "$work/key-restored" "$work/pass-restored"
read -r r_node r_node_kb < <(NODE_DATA_DIR=$work/restored measure "$NODE_BIN" backup restore "$work/node.twbackup")
read -r r_key r_key_kb < <(measure bash -c "age -d -i '$work/key' '$work/key.age' | tar -C '$work/key-restored' -xf -")
read -r r_pass r_pass_kb < <(measure python3 "$work/tty_answer.py" "$passphrase" "age -d '$work/pass.age' | tar -C '$work/pass-restored' -xf -")
for d in restored key-restored pass-restored; do
  cmp -s "$data/uploads/00/file0" "$work/$d/uploads/00/file0" || { echo "the restore into $d differs" >&2; exit 1; }
done

row() { printf '%-26s %7s %7s %9s %13s %13s\n' "$1" "$2" "$3" "$(bench_ratio "$3" "$2")" "$4" "$5"; }
printf '%-26s %7s %7s %9s %13s %13s   (%d MB)\n' "node vs baseline" "node s" "base s" "base/node" "node peak KiB" "base peak KiB" "$SIZE_MB"
row "create  vs tar | age -p" "$c_node" "$c_pass" "$c_node_kb" "$c_pass_kb"
row "create  vs tar | age -r" "$c_node" "$c_key" "$c_node_kb" "$c_key_kb"
row "restore vs age -d (pass)" "$r_node" "$r_pass" "$r_node_kb" "$r_pass_kb"
row "restore vs age -d (key)" "$r_node" "$r_key" "$r_node_kb" "$r_key_kb"
