#!/usr/bin/env bash
# The direct transport beside ngtcp2's own example programs (gtlsserver/gtlsclient over
# GnuTLS, built in a temporary folder from the source of the Debian package the project
# uses): MIB MiB over one stream on loopback, the receiver's copy checked by SHA-256.
# Median of RUNS runs: MiB/s, and CPU seconds (user + sys of both ends) per GiB moved,
# as ratios node/example. The node's figure leaves out its receiver's hashing; the
# examples' leaves out writing the download to tmpfs. The examples run with the node's
# flow-control windows. As root, one more run of the node goes from a home network behind
# a NAT to another (network namespaces, addresses found through the real coordinator's
# address service, a punched path), beside the loopback figure.
# The machine may be shared: read the ratios.
#   bench/quic/run.sh                (MIB=256 RUNS=1 bench/quic/run.sh for a quick look)
#   NO_BASELINE=1 bench/quic/run.sh  (the node alone)
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
. bench/lib.sh
MIB=${MIB:-1024}
RUNS=${RUNS:-3}

cmake --preset release >/dev/null
flock /tmp/tw-build.lock cmake --build --preset release --target tw_quic_bench coordinator >/dev/null
BENCH=build/release/bin/tw_quic_bench
work=$(mktemp -d -p "${BENCH_DIR:-/var/tmp}")
shm=$(mktemp -d -p /dev/shm)
trap 'bench_stop ${SERVER_PID:-}; rm -rf "$work" "$shm"' EXIT

# ngtcp2's examples, from the orig tarball of the source package (fetched through apt
# with a private source list, so the machine's own lists are left alone).
build_examples() {
  local mirror lists="$work/apt/lists" opts
  mirror=$(awk '/^URIs:/ { print $2; exit }' /etc/apt/sources.list.d/debian.sources 2>/dev/null ||
    awk '/^deb / { print $2; exit }' /etc/apt/sources.list)
  mkdir -p "$lists/partial" "$work/src"
  echo "deb-src $mirror bookworm-backports main" >"$work/apt/sources.list"
  opts=(-o "Dir::Etc::SourceList=$work/apt/sources.list" -o Dir::Etc::SourceParts=/nonexistent -o APT::Sandbox::User=root
    -o "Dir::State::Lists=$lists")
  apt-get -qq "${opts[@]}" update >/dev/null
  version=$(dpkg-query -W -f '${Version}' libngtcp2-dev)
  # The pool may miss the .dsc of a backport; the upstream tarball is what is built.
  (cd "$work/src" && apt-get -qq "${opts[@]}" source --download-only "ngtcp2=$version" >/dev/null 2>&1) || true
  local tarball
  tarball=$(ls "$work"/src/ngtcp2_*.orig.tar.* 2>/dev/null | head -1)
  [ -n "$tarball" ] || return 1
  tar -xf "$tarball" -C "$work/src"
  cmake -S "$work"/src/ngtcp2-*/ -B "$work/ngtcp2" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DENABLE_GNUTLS=ON -DENABLE_OPENSSL=OFF -DENABLE_STATIC_LIB=ON -DENABLE_SHARED_LIB=OFF >"$work/ngtcp2.log" 2>&1
  flock /tmp/tw-build.lock cmake --build "$work/ngtcp2" --target gtlsserver gtlsclient >>"$work/ngtcp2.log" 2>&1
  [ -x "$work/ngtcp2/examples/gtlsserver" ]
}

# "wall_s cpu_s" of a command run to its end (CPU of the command and its children).
timed() {
  python3 - "$@" <<'PY'
import resource, subprocess, sys, time
t = time.monotonic()
rc = subprocess.run(sys.argv[1:], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
wall = time.monotonic() - t
r = resource.getrusage(resource.RUSAGE_CHILDREN)
if rc != 0:
    sys.exit(rc)
print(f"{wall:.3f} {r.ru_utime + r.ru_stime:.3f}")
PY
}
# user + sys seconds of a running process so far.
cpu_of() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%.3f", ($14 + $15) / hz }' "/proc/$1/stat"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
field() { python3 -c "import json,sys; print(json.loads(sys.argv[1])[sys.argv[2]])" "$1" "$2"; }

have_baseline=0
if [ -z "${NO_BASELINE:-}" ]; then
  if build_examples; then
    have_baseline=1
  else
    echo "ngtcp2 examples could not be built (see $work/ngtcp2.log); the node alone" >&2
  fi
fi

# Measured while no build or test of the shared machine runs.
exec 9>/tmp/tw-build.lock
flock 9

node_rate=() node_cpu=()
for ((i = 0; i < RUNS; i++)); do
  out=$("$BENCH" loopback "$MIB" 2>/dev/null)
  [ "$(field "$out" sha256)" = ok ] || { echo "node: the receiver's SHA-256 differs: $out" >&2; exit 1; }
  node_rate+=("$(field "$out" mib_per_s)")
  node_cpu+=("$(field "$out" cpu_s_per_gib)")
done
nr=$(printf '%s\n' "${node_rate[@]}" | median)
nc=$(printf '%s\n' "${node_cpu[@]}" | median)

printf '%-28s %10s %12s   (%d MiB, one stream, median of %d)\n' "" "MiB/s" "CPU s/GiB" "$MIB" "$RUNS"
printf '%-28s %10s %12s\n' "node direct transport" "$nr" "$nc"
if [ "$(id -u)" = 0 ]; then
  if out=$(TW_BIN_DIR="$PWD/build/release/bin" "$BENCH" nat "$MIB" 2>"$work/nat.log"); then
    [ "$(field "$out" sha256)" = ok ] || { echo "node through NAT: the receiver's SHA-256 differs" >&2; exit 1; }
    nat_rate=$(field "$out" mib_per_s)
    printf '%-28s %10s %12s   (one run; NAT/loopback %s)\n' "node, NAT to NAT" "$nat_rate" \
      "$(field "$out" cpu_s_per_gib)" "$(bench_ratio "$nat_rate" "$nr")"
  else
    echo "the NAT run failed: $(tail -3 "$work/nat.log")" >&2
  fi
fi
[ "$have_baseline" = 1 ] || exit 0

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=localhost \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null
mkdir -p "$shm/htdocs" "$shm/download"
head -c "$((MIB << 20))" /dev/urandom >"$shm/htdocs/blob"
want=$(sha256sum <"$shm/htdocs/blob" | cut -d' ' -f1)
windows=(--max-data=4M --max-stream-data-bidi-local=4M --max-stream-data-bidi-remote=4M
  --max-window=128M --max-stream-window=64M)
port=$(bench_free_port)
"$work/ngtcp2/examples/gtlsserver" --quiet "${windows[@]}" -d "$shm/htdocs" 127.0.0.1 "$port" \
  "$work/key.pem" "$work/cert.pem" >/dev/null 2>&1 &
SERVER_PID=$!
sleep 0.5
ex_rate=() ex_cpu=()
for ((i = 0; i < RUNS; i++)); do
  rm -f "$shm/download/blob"
  s0=$(cpu_of "$SERVER_PID")
  read -r wall ccpu < <(timed "$work/ngtcp2/examples/gtlsclient" --quiet --exit-on-all-streams-close \
    "${windows[@]}" --download "$shm/download" 127.0.0.1 "$port" "https://127.0.0.1:$port/blob")
  s1=$(cpu_of "$SERVER_PID")
  got=$(sha256sum <"$shm/download/blob" | cut -d' ' -f1)
  [ "$got" = "$want" ] || { echo "example client: the download's SHA-256 differs" >&2; exit 1; }
  ex_rate+=("$(awk -v m="$MIB" -v w="$wall" 'BEGIN { printf "%.1f", m / w }')")
  ex_cpu+=("$(awk -v c="$ccpu" -v a="$s0" -v b="$s1" -v m="$MIB" 'BEGIN { printf "%.3f", (c + b - a) * 1024 / m }')")
done
er=$(printf '%s\n' "${ex_rate[@]}" | median)
ec=$(printf '%s\n' "${ex_cpu[@]}" | median)
printf '%-28s %10s %12s\n' "ngtcp2 gtlsserver/client" "$er" "$ec"
printf '%-28s %10s %12s\n' "node/example" "$(bench_ratio "$nr" "$er")" "$(bench_ratio "$nc" "$ec")"
