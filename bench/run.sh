#!/usr/bin/env bash
# The crawl benchmark, one command: builds the Release program, installs the peer crawler from
# npm (version pinned in bench/package.json), generates a site of 5,000 pages, serves it with
# nginx on 127.0.0.1, crawls it with our headless mode, GNU wget and sitemap-generator-cli,
# measures nginx with wrk, and prints one table. Then the same crawl on larger generated sites
# (ours alone, against nginx's lower bound for each), the duplicate removal on long lists, the
# memory that pages of 32 MiB cost, the fetch path with 4 and 16 connections on loopback and on
# a site 50 ms away (bench/connections.sh), and the CPU time of a crawl on a site that floods it
# with cookies.
# Options (environment): BENCH_PAGES (5000), BENCH_RUNS (3: each tool's median run is kept),
# BENCH_SCALE ("50000 200000"; "" leaves the larger sites out), BENCH_BIG_PAGES (1; 0 leaves
# the large pages out), BENCH_COOKIES (1; 0 leaves the cookie flood out), BENCH_CONNECTIONS (1; 0
# leaves the fetch path's comparisons out; BENCH_BASE names an earlier build to compare the CPU
# time per page with), BENCH_STATE ("5000 50000": the sizes of the crawl store's same-run ratios;
# "" leaves them out), BENCH_SKIP_THROTTLED=1
# leaves out the peer CLI with its defaults, whose crawler starts at most four requests a second
# (about 25 minutes for 5,000 pages).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
pages=${BENCH_PAGES:-5000}
runs=${BENCH_RUNS:-3}
scale=${BENCH_SCALE-50000 200000}
big_pages=${BENCH_BIG_PAGES:-1}
cookies=${BENCH_COOKIES:-1}
state_sizes=${BENCH_STATE-5000 50000}

scripts/install-deps.sh --test
if ! command -v npm >/dev/null; then
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
fi

cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DTOVREN_TESTS=OFF -DTOVREN_WITH_QT=OFF >/dev/null
cmake --build build/bench -j2 --target tovren-sitemap dedup_bench >/dev/null
(cd bench && npm install --no-audit --no-fund --loglevel=error >/dev/null)
program="$repo/build/bench/tovren-sitemap"

source tests/e2e/nginx_site.sh
work=$(mktemp -d /tmp/tovren_bench.XXXXXX)
cleanup() {
  stop_nginx
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

echo "== ${pages}-page site: our crawl against the peers and nginx"
port=$(free_port)
python3 tests/e2e/make_site.py --out "$work/main" --host 127.0.0.1 --port "$port" --pages "$pages" \
  --min-links 10 --max-links 30 --skip-links --seed 11 >&2
start_nginx "$work/main/site" "$port" "$work/main/nginx" 127.0.0.1 2
python3 bench/bench.py --program "$program" --typed "127.0.0.1:$port" \
  --work "$work/main" --expected "$work/main/expected.json" --paths "$work/main/paths.txt" \
  --access-log "$work/main/nginx/access.log" --peer "$repo/bench/node_modules/.bin/sitemap-generator" \
  --peer-unthrottled "$repo/bench/peer_unthrottled.js" --ours-json "$work/scale-$pages.json" \
  --runs "$runs" ${BENCH_SKIP_THROTTLED:+--skip-throttled}
echo
echo "== ${pages}-page site: the complete mode against the default mode and wget, same rounds"
python3 bench/modes.py --program "$program" --typed "127.0.0.1:$port" --work "$work/main" \
  --rounds "${BENCH_MODE_ROUNDS:-5}"
stop_nginx

# Generates a site of $1 pages in the folder $2 (seed 11, 10 to 30 links a page) and serves it
# with nginx (two workers) on a free port of 127.0.0.1, left in $port.
serve_generated_site() {
  port=$(free_port)
  python3 tests/e2e/make_site.py --out "$2" --host 127.0.0.1 --port "$port" --pages "$1" \
    --min-links 10 --max-links 30 --skip-links --seed 11 --no-simulation >&2
  start_nginx "$2/site" "$port" "$2/nginx" 127.0.0.1 2
}

if [[ -n $scale ]]; then
  echo
  echo "== larger sites: our crawl (--all, every writer) against nginx's lower bound"
  files=("$work/scale-$pages.json")
  for n in $scale; do
    site="$work/site-$n"
    serve_generated_site "$n" "$site"
    python3 bench/scale.py measure --program "$program" --typed "127.0.0.1:$port" \
      --paths "$site/paths.txt" --access-log "$site/nginx/access.log" --work "$site" \
      --out "$work/scale-$n.json" --runs "$runs"
    stop_nginx
    rm -rf "$site/site"
    files+=("$work/scale-$n.json")
  done
  python3 bench/scale.py table "${files[@]}"
fi

echo
echo "== duplicate removal and sort by length (去重复排序)"
build/bench/dedup_bench

if [[ $big_pages == 1 ]]; then
  echo
  echo "== pages of 32 MiB: peak memory of a crawl (--all, every writer)"
  python3 bench/big_pages.py --out "$work/big"
  for case in two-big link-home; do
    port=$(free_port)
    start_nginx "$work/big/$case" "$port" "$work/big/nginx-$case" 127.0.0.1 1
    python3 bench/measure.py "$program" --crawl "127.0.0.1:$port" --all --quiet \
      --out "$work/big/out-$case" 2>&1 >/dev/null | sed "s/^/$case: /"
    stop_nginx
  done
fi

if [[ ${BENCH_CONNECTIONS:-1} == 1 ]]; then
  echo
  echo "== the fetch path: 4 and 16 connections, wget, nginx's bound (wrk -c4), a site 50 ms away"
  bench/connections.sh "$program"
fi

if [[ -n $state_sizes ]]; then
  echo
  echo "== the crawl store (--state): first crawl with a store against without, and a second"
  echo "   crawl of the unchanged site (304s), same-run ratios"
  files=()
  for n in $state_sizes; do
    site="$work/state-$n"
    serve_generated_site "$n" "$site"
    python3 bench/state_bench.py measure --program "$program" --typed "127.0.0.1:$port" \
      --access-log "$site/nginx/access.log" --work "$site" --rounds "$runs" \
      --out "$work/state-$n.json"
    stop_nginx
    rm -rf "$site/site"
    files+=("$work/state-$n.json")
  done
  python3 bench/state_bench.py table "${files[@]}"
fi

if [[ $cookies == 1 ]]; then
  echo
  echo "== cookie flood: CPU time of a crawl whose every page sets 25 new cookies of 3 KB"
  python3 bench/cookie_flood.py "$program"
fi
