#!/usr/bin/env bash
# The age format's streaming encryption and decryption (X25519 recipient) beside the age
# command, on the same file of SIZE_MB random bytes: best of RUNS, as MiB/s and as the
# throughput ratio node/age (above 1: faster than age). Each side's output is opened by
# the other. The machine may be shared: read the ratios.
#   bench/age/run.sh          (SIZE_MB=64 RUNS=3 bench/age/run.sh for a quick look)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
. bench/lib.sh
SIZE_MB=${SIZE_MB:-512}
RUNS=${RUNS:-5}

cmake --preset bench >/dev/null
flock /tmp/tw-build.lock cmake --build --preset bench --target tw_age_bench >/dev/null
BENCH=build/bench/bin/tw_age_bench
work=$(mktemp -d -p "${BENCH_DIR:-/var/tmp}")
trap 'rm -rf "$work"' EXIT
# Measured while no build or test of the shared machine runs.
exec 9>/tmp/tw-build.lock
flock 9

head -c "$((SIZE_MB << 20))" /dev/urandom >"$work/plain"
age-keygen -o "$work/key" 2>/dev/null
recipient=$(age-keygen -y "$work/key")

# Best wall-clock seconds of RUNS runs of the command.
best() {
  local b="" t0 t1 s
  for ((i = 0; i < RUNS; i++)); do
    t0=$(date +%s%N); "$@"; t1=$(date +%s%N)
    s=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", (b - a) / 1e9 }')
    b=$(awk -v x="$s" -v y="$b" 'BEGIN { print (y == "" || x < y) ? x : y }')
  done
  echo "$b"
}
mibps() { awk -v m="$SIZE_MB" -v s="$1" 'BEGIN { printf "%.0f", m / s }'; }

enc_node=$(best "$BENCH" encrypt "$recipient" "$work/plain" "$work/node.age")
enc_age=$(best age -r "$recipient" -o "$work/age.age" "$work/plain")
dec_node=$(best "$BENCH" decrypt "$work/key" "$work/age.age" "$work/node.out")
dec_age=$(best age -d -i "$work/key" -o "$work/age.out" "$work/node.age")
cmp -s "$work/plain" "$work/node.out" || { echo "node did not open age's file" >&2; exit 1; }
cmp -s "$work/plain" "$work/age.out" || { echo "age did not open node's file" >&2; exit 1; }

printf '%-8s %10s %10s %10s   (%d MiB, best of %d)\n' "" "node MiB/s" "age MiB/s" node/age "$SIZE_MB" "$RUNS"
printf '%-8s %10s %10s %10s\n' encrypt "$(mibps "$enc_node")" "$(mibps "$enc_age")" "$(bench_ratio "$enc_age" "$enc_node")"
printf '%-8s %10s %10s %10s\n' decrypt "$(mibps "$dec_node")" "$(mibps "$dec_age")" "$(bench_ratio "$dec_age" "$dec_node")"
