#!/usr/bin/env bash
# Attachments beside the plain tools that do the same work, everything on loopback:
#   - a 200 MiB upload (multipart form) and download through the node beside the same bytes
#     PUT to and GET from nginx (WebDAV), as throughput ratios node/nginx;
#   - the node's peak resident memory over one upload of 50 MiB and one of 200 MiB (a fresh
#     node each time), which must not grow with the file's size;
#   - a 4000x3000 JPEG made 800 px wide through the variant route beside `vips resize` (the
#     same decode and Catmull-Rom resize), `vipsthumbnail` (shrink-on-load) and ImageMagick's
#     `convert -resize`, on the same file, as time ratios node/tool;
#   - the node's peak resident memory over 1 and over PARALLEL simultaneous variant requests
#     of an 8000x6000 JPEG (a fresh node each time): conversions take turns, so it must not
#     grow with the number of requests.
# The node writes every upload to disk and syncs it before answering, and hashes it;
# nginx does neither. Medians of RUNS runs. The machine may be shared: compare ratios.
# Usage: bench/attachments/run.sh [path/to/node]  (build/release/bin/node by default)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
. "$here/../lib.sh"
NODE=${1:-$here/../../build/release/bin/node}
RUNS=${RUNS:-3}
PARALLEL=${PARALLEL:-16}
CONVERT=/usr/bin/convert  # the real ImageMagick (bench/setup.sh installs it)
work=$(mktemp -d -p "${BENCH_DIR:-/var/tmp}")
trap 'bench_stop ${NODE_PID:-} ${NGINX_PID:-}; rm -rf "$work" "${NGINX_DIR:-}"' EXIT

median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
mibps() { awk -v b="$1" -v s="$2" 'BEGIN { printf "%.1f", b / 1048576 / s }'; }
now_ms() { echo $(( $(date +%s%N) / 1000000 )); }
kib() { awk "/^$1:/ {print \$2}" "/proc/$NODE_PID/status"; }

# A fresh node on its own data directory, signed in, with one resource. Not in a command
# substitution: the node would hold its pipe open.
start_node() {
  local port
  port=$(bench_free_port)
  NODE_DATA_DIR="$work/data-$1" PORT=$port NODE_OPEN_BROWSER=false "$NODE" >/dev/null 2>"$work/node.log" &
  NODE_PID=$!
  bench_wait_port "$port" "$(date +%s%N)" >/dev/null
  BASE="http://127.0.0.1:$port"
  rm -f "$work/jar"
  curl -s -c "$work/jar" -H 'X-Requested-With: x' -H 'Content-Type: application/json' \
    -d '{"username":"bench","password":"bench-password","displayName":"B"}' "$BASE/api/auth/register" >/dev/null
  RES=$(curl -s -b "$work/jar" -H 'X-Requested-With: x' -H 'Content-Type: application/json' \
    -d '{"title":"Bench","templateId":"00000000-0000-4000-9000-000000000001","typeData":{"url":"https://example.org"}}' \
    "$BASE/api/resources" | sed 's/^{"id":"\([^"]*\)".*/\1/')
}
stop_node() { bench_stop "$NODE_PID"; NODE_PID=; }

# Seconds taken; the attachment's id in $work/id.
node_upload() {
  curl -s -o "$work/up.json" -w '%{time_total}' -b "$work/jar" -H 'X-Requested-With: x' \
    -F "file=@$1;type=application/octet-stream" "$BASE/api/resources/$RES/files"
  sed 's/^{"id":"\([^"]*\)".*/\1/' "$work/up.json" >"$work/id"
}
node_get() { curl -s -o "${2:-/dev/null}" -w '%{time_total}' -b "$work/jar" "$BASE/api/resources/$RES/files/$(cat "$work/id")$1"; }

echo "== files"
head -c $((200 << 20)) /dev/urandom >"$work/200.bin"
head -c $((50 << 20)) "$work/200.bin" >"$work/50.bin"
size=$((200 << 20))

echo "== 200 MiB upload and download, node beside nginx (median of $RUNS)"
start_node transfer
gport=$(bench_free_port)
bench_start_nginx "$gport" "client_max_body_size 0;
    location /files/ { root www; dav_methods PUT DELETE; create_full_put_path on; }" >/dev/null 2>&1
# Its workers run as nobody: they must reach the folder and write into www/files.
chmod 755 "$NGINX_DIR"
mkdir -p "$NGINX_DIR/www/files"
chown -R nobody "$NGINX_DIR/www"
bench_wait_port "$gport" "$(date +%s%N)" >/dev/null
nu=(); nd=(); gu=(); gd=()
for i in $(seq 1 "$RUNS"); do
  nu+=("$(node_upload "$work/200.bin")")
  nd+=("$(node_get "" "$work/back.bin")")
  cmp -s "$work/200.bin" "$work/back.bin" || { echo "node: downloaded bytes differ" >&2; exit 1; }
  curl -s -b "$work/jar" -H 'X-Requested-With: x' -X DELETE "$BASE/api/resources/$RES/files/$(cat "$work/id")"
  gu+=("$(curl -s -o /dev/null -w '%{time_total}' -T "$work/200.bin" "http://127.0.0.1:$gport/files/200.bin")")
  gd+=("$(curl -s -o "$work/back.bin" -w '%{time_total}' "http://127.0.0.1:$gport/files/200.bin")")
  cmp -s "$work/200.bin" "$work/back.bin" || { echo "nginx: downloaded bytes differ" >&2; exit 1; }
  curl -s -o /dev/null -X DELETE "http://127.0.0.1:$gport/files/200.bin"
done
stop_node
bench_stop "$NGINX_PID"; NGINX_PID=
nus=$(mibps "$size" "$(median "${nu[@]}")"); nds=$(mibps "$size" "$(median "${nd[@]}")")
gus=$(mibps "$size" "$(median "${gu[@]}")"); gds=$(mibps "$size" "$(median "${gd[@]}")")
echo "upload MiB/s:   node $nus, nginx $gus, ratio $(bench_ratio "$nus" "$gus")"
echo "download MiB/s: node $nds, nginx $gds, ratio $(bench_ratio "$nds" "$gds")"

echo "== node resident memory over one upload (a fresh node each)"
for mib in 50 200; do
  start_node "rss-$mib"
  idle=$(kib VmRSS)
  node_upload "$work/$mib.bin" >/dev/null
  peak=$(kib VmHWM)
  echo "${mib} MiB upload: idle ${idle} KiB, peak ${peak} KiB"
  eval "peak_$mib=$peak"
  stop_node
done
echo "peak 200 MiB / peak 50 MiB: $(bench_ratio "$peak_200" "$peak_50")"

echo "== 4000x3000 JPEG to 800 px wide (median of $((RUNS + 2)))"
$CONVERT -seed 7 -size 4000x3000 plasma:fractal -quality 90 "$work/photo.jpg"
start_node variant
node_upload "$work/photo.jpg" >/dev/null
node_get "?width=800" "$work/node-800.jpg" >/dev/null  # warm: the first conversion starts libvips
vipsheader "$work/node-800.jpg"
nv=(); vr=(); vt=(); im=()
for i in $(seq 1 $((RUNS + 2))); do
  nv+=("$(node_get "?width=800" | awk '{printf "%d", $1 * 1000}')")
  t=$(now_ms); vips resize "$work/photo.jpg" "$work/vips-800.jpg[Q=90,strip]" 0.2 --kernel cubic --gap 0; vr+=($(( $(now_ms) - t )))
  t=$(now_ms); vipsthumbnail "$work/photo.jpg" -s 800x -o "$work/thumb-800.jpg[Q=90,strip]"; vt+=($(( $(now_ms) - t )))
  t=$(now_ms); $CONVERT "$work/photo.jpg" -resize 800x -quality 90 "$work/im-800.jpg"; im+=($(( $(now_ms) - t )))
done
stop_node
n=$(median "${nv[@]}"); r=$(median "${vr[@]}"); th=$(median "${vt[@]}"); m=$(median "${im[@]}")
echo "ms: node variant route $n, vips resize $r, vipsthumbnail $th, convert -resize $m"
echo "node/vips resize $(bench_ratio "$n" "$r"), node/vipsthumbnail $(bench_ratio "$n" "$th"), node/convert $(bench_ratio "$n" "$m")"

echo "== node resident memory over variant requests of an 8000x6000 JPEG made 800 px wide"
vips resize "$work/photo.jpg" "$work/photo-8k.jpg[Q=90]" 2
vpeak=()
for n in 1 "$PARALLEL"; do
  start_node "parallel-$n"
  node_upload "$work/photo-8k.jpg" >/dev/null
  idle=$(kib VmRSS)
  pids=()
  for i in $(seq 1 "$n"); do node_get "?width=800" "$work/par-$i.jpg" >/dev/null & pids+=($!); done
  wait "${pids[@]}"
  vipsheader "$work/par-$n.jpg"
  peak=$(kib VmHWM)
  echo "$n at once: idle ${idle} KiB, peak ${peak} KiB"
  vpeak+=("$peak")
  stop_node
done
echo "peak $PARALLEL at once / peak 1: $(bench_ratio "${vpeak[1]}" "${vpeak[0]}")"
