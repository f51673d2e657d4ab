#!/usr/bin/env bash
# The fetch path's benchmark (bench/connections.py on three sites): the 5,000-page bench site,
# a second generated site of 5,000 pages with other links (another seed, 5-60 links a page),
# and a 500-page site behind bench/delay_proxy.py, which holds every piece of data 50 ms in each
# direction. Each compares our crawl with 4 and 16 connections, the build named by
# BENCH_BASE (a tovren-sitemap program, e.g. a Release build of an earlier commit; unset:
# left out), GNU wget and, on loopback, nginx's bound with wrk -c4.
# Usage: bench/connections.sh PROGRAM   (environment: BENCH_BASE, BENCH_ROUNDS (5),
# BENCH_DELAY_ROUNDS (3))
set -euo pipefail
cd "$(dirname "$0")/.."
program=$(realpath "$1")
rounds=${BENCH_ROUNDS:-5}
base_args=()
[[ -n ${BENCH_BASE:-} ]] && base_args=(--base "$(realpath "$BENCH_BASE")")

source tests/e2e/nginx_site.sh
work=$(mktemp -d /tmp/tovren_connections.XXXXXX)
proxy_pid=""
cleanup() {
  if [[ -n $proxy_pid ]]; then kill "$proxy_pid" 2>/dev/null; wait "$proxy_pid" 2>/dev/null || true; fi
  stop_nginx
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

loopback_site() {  # NAME SEED MIN_LINKS MAX_LINKS TITLE
  local name=$1 port
  port=$(free_port)
  python3 tests/e2e/make_site.py --out "$work/$name" --host 127.0.0.1 --port "$port" \
    --pages 5000 --min-links "$3" --max-links "$4" --skip-links --seed "$2" --no-simulation >&2
  start_nginx "$work/$name/site" "$port" "$work/$name/nginx" 127.0.0.1 2
  python3 bench/connections.py --program "$program" "${base_args[@]}" --typed "127.0.0.1:$port" \
    --work "$work/$name" --paths "$work/$name/paths.txt" --rounds "$rounds" --title "$5"
  stop_nginx
  echo
}

loopback_site bench 11 10 30 "the 5,000-page bench site"
loopback_site other 23 5 60 "a 5,000-page site with other links"

# The slow site: nginx on one port, the proxy on the port its links name.
proxy_port=$(free_port)
nginx_port=$(free_port)
python3 tests/e2e/make_site.py --out "$work/slow" --host 127.0.0.1 --port "$proxy_port" \
  --pages 500 --min-links 10 --max-links 30 --skip-links --seed 11 --no-simulation >&2
start_nginx "$work/slow/site" "$nginx_port" "$work/slow/nginx" 127.0.0.1 1
python3 bench/delay_proxy.py --listen "$proxy_port" --to "$nginx_port" --delay-ms 50 &
proxy_pid=$!
for _ in $(seq 50); do
  curl -s -o /dev/null "http://127.0.0.1:$proxy_port/" && break
  sleep 0.1
done
python3 bench/connections.py --program "$program" "${base_args[@]}" \
  --typed "127.0.0.1:$proxy_port" --work "$work/slow" --rounds "${BENCH_DELAY_ROUNDS:-3}" \
  --title "a 500-page site 50 ms away (each way, through bench/delay_proxy.py)"
