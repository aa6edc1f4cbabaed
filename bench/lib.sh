# Helpers shared by the benchmark scripts. Every server they start listens on loopback only.

bench_free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# Waits until 127.0.0.1:$1 accepts a connection; prints the milliseconds since $2 (ns epoch).
bench_wait_port() {
  local port=$1 start=$2
  for _ in $(seq 1 2000); do
    if (exec 3<>/dev/tcp/127.0.0.1/"$port") 2>/dev/null; then
      echo $(( ($(date +%s%N) - start) / 1000000 ))
      return 0
    fi
    sleep 0.005
  done
  echo "port $port never opened" >&2
  return 1
}

# Resident memory in KiB of a process and all its descendants.
bench_rss_tree() {
  local total=0 pid
  for pid in $1 $(pgrep -P "$1" 2>/dev/null); do
    total=$(( total + $(awk '/^VmRSS:/ {print $2}' /proc/"$pid"/status 2>/dev/null || echo 0) ))
  done
  echo "$total"
}

# Starts nginx in the foreground on a port with the given server block body.
# Sets NGINX_PID and NGINX_DIR.
bench_start_nginx() {
  local port=$1 body=$2
  NGINX_DIR=$(mktemp -d)
  mkdir -p "$NGINX_DIR/logs"
  cat >"$NGINX_DIR/nginx.conf" <<CONF
worker_processes auto;
error_log $NGINX_DIR/logs/error.log;
pid $NGINX_DIR/nginx.pid;
daemon off;
events { worker_connections 1024; }
http {
  access_log $NGINX_DIR/logs/access.log;
  client_body_temp_path $NGINX_DIR/body;
  proxy_temp_path $NGINX_DIR/proxy;
  fastcgi_temp_path $NGINX_DIR/fastcgi;
  uwsgi_temp_path $NGINX_DIR/uwsgi;
  scgi_temp_path $NGINX_DIR/scgi;
  include /etc/nginx/mime.types;
  server {
    listen 127.0.0.1:$port;
    $body
  }
}
CONF
  nginx -p "$NGINX_DIR" -c "$NGINX_DIR/nginx.conf" &
  NGINX_PID=$!
}

bench_stop() {
  local pid
  for pid in "$@"; do
    [ -n "$pid" ] || continue
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  return 0
}

# "requests/s p99_ms" from wrk's output (with --latency).
bench_wrk() {
  wrk --latency "$@" 2>/dev/null | awk '
    /Requests\/sec/ {rps=$2}
    /^ +99%/ {v=$2; if (v ~ /us$/) {sub(/us/,"",v); v=v/1000} else if (v ~ /ms$/) {sub(/ms/,"",v)} else if (v ~ /s$/) {sub(/s/,"",v); v=v*1000}; p99=v}
    END {printf "%s %s\n", rps, p99}'
}

bench_ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) print "n/a"; else printf "%.2f\n", a / b }'; }
