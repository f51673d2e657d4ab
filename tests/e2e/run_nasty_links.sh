#!/usr/bin/env bash
# End-to-end test: a small site served by nginx on 127.0.0.1 whose pages link to addresses
# with "[", "]", a "%" without two hex digits, spaces, tabs, quotes, raw UTF-8 and GBK bytes
# and "&amp;" (nasty_links.py holds the table of cases). Crawls it at any depth and checks
# that every link the rules accept is listed once in canonical form and served, and that
# every XML file validates with every <loc> a URI as RFC 3986 writes it.
# Usage: run_nasty_links.sh PATH/TO/tovren-sitemap
set -euo pipefail

program=$(realpath "${1:?usage: run_nasty_links.sh PATH/TO/tovren-sitemap}")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/nginx_site.sh"

if ! command -v nginx >/dev/null && [[ ! -x /usr/sbin/nginx ]] || ! command -v xmllint >/dev/null; then
  "$here/../../scripts/install-deps.sh" --test
fi

e2e_workdir nasty

host=www.nastylinks.localhost
port=$(free_port)
python3 "$here/nasty_links.py" make --docroot "$work/site" --authority "$host:$port"
start_nginx "$work/site" "$port" "$work/nginx" "$host"

crawl_into crawl "$program" --crawl "$host:$port" --all --write xml --out "$work/out" || exit 1
python3 "$here/nasty_links.py" check --root "http://$host:$port" --table "$work/crawl.tsv" \
  --log "$work/nginx/access.log" --out "$work/out"
