#!/usr/bin/env bash
# First look at the server core: wrk on loopback against an unknown path (404 envelope) and
# OPTIONS (204 CORS answer), the service single-process and prefork, beside nginx answering
# the same bytes from a private prefix. Prints requests/s, p99 and peak resident memory.
# Usage: bench/notfound.sh [seconds per run, default 5] (uses build/orvane-middle-service).
set -euo pipefail
cd "$(dirname "$0")/.."
dur=${1:-5}
bin=${ORVANE_BIN:-build/orvane-middle-service}
threads=$(( $(nproc) / 2 > 0 ? $(nproc) / 2 : 1 ))
conns=64
work=$(mktemp -d /tmp/orvane-bench.XXXXXX)
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; sleep 0.5; rm -rf "$work"; }
trap cleanup EXIT

wait_port() { for _ in $(seq 200); do (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0; sleep 0.05; done; return 1; }
# Peak resident memory (kB) of a process and its children.
peak_kb() { local sum=0; for p in "$1" $(pgrep -P "$1" || true); do
  sum=$(( sum + $(awk '/VmHWM/ {print $2}' "/proc/$p/status" 2>/dev/null || echo 0) )); done; echo "$sum"; }
run_wrk() { # name port method
  local out; out=$(wrk -t"$threads" -c"$conns" -d"${dur}s" --latency \
    -s <(printf 'wrk.method = "%s"\n' "$3") "http://127.0.0.1:$2/no/such/path")
  printf '%-22s %-8s %12s req/s  p99 %s\n' "$1" "$3" \
    "$(awk '/Requests\/sec/ {print $2}' <<<"$out")" "$(awk '$1 == "99%" {print $2}' <<<"$out")"
}

start_service() { # prefork(true/false) port; sets pid
  local dir="$work/svc-$1"; mkdir -p "$dir"
  printf '[Server]\nAddr = "127.0.0.1:%s"\nPreFork = %s\nServerHeader = "KelmServer"\n' "$2" "$1" > "$dir/config.toml"
  (cd "$dir" && exec "$OLDPWD/$bin" > out.log 2>&1) &
  pid=$!; pids+=("$pid"); wait_port "$2"
}

start_nginx() { # port; sets pid
  local dir="$work/nginx"; mkdir -p "$dir/logs"
  cat > "$dir/nginx.conf" <<CONF
worker_processes auto; daemon off; pid $dir/nginx.pid; error_log $dir/logs/error.log;
events { worker_connections 4096; }
http {
  access_log off; server_tokens off; default_type application/json;
  server {
    listen 127.0.0.1:$1 reuseport;
    location / {
      add_header Vary Origin always; add_header Access-Control-Allow-Origin * always;
      if (\$request_method = OPTIONS) {
        add_header Vary "Origin, Access-Control-Request-Method, Access-Control-Request-Headers" always;
        add_header Access-Control-Allow-Origin * always;
        add_header Access-Control-Allow-Methods GET,POST,HEAD,PUT,DELETE,PATCH always;
        return 204;
      }
      return 404 '{"code":404,"data":null,"msg":"页面不存在"}';
    }
  }
}
CONF
  nginx -p "$dir" -c "$dir/nginx.conf" > "$dir/logs/stdout.log" 2>&1 &
  pid=$!; pids+=("$pid"); wait_port "$1"
}

echo "wrk: $threads threads, $conns connections, ${dur}s per run, $(nproc) processors"
for mode in false true; do
  port=$(scripts/free-port); start_service "$mode" "$port"
  name="service prefork=$mode"
  run_wrk "$name" "$port" GET; run_wrk "$name" "$port" OPTIONS
  echo "  peak RSS: $(peak_kb "$pid") kB"
  kill -TERM "$pid"; wait "$pid" 2>/dev/null || true
done
port=$(scripts/free-port); start_nginx "$port"
run_wrk "nginx" "$port" GET; run_wrk "nginx" "$port" OPTIONS
echo "  peak RSS: $(peak_kb "$pid") kB"
