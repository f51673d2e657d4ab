#!/usr/bin/env bash
# End-to-end test of the two modes: a small site (browser_site.py) whose pages a browser
# reaches in every way the default rules miss, and a page with a canonical link, served by
# nginx on 127.0.0.1 and crawled with --all, by default and with --complete; the table and
# the report must list, and leave out, exactly what browser_site.py says for each mode.
# Usage: run_browser_site.sh PATH/TO/tovren-sitemap
set -euo pipefail

program=$(realpath "${1:?usage: run_browser_site.sh PATH/TO/tovren-sitemap}")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/nginx_site.sh"

if ! command -v nginx >/dev/null && [[ ! -x /usr/sbin/nginx ]]; then
  "$here/../../scripts/install-deps.sh" --test
fi

e2e_workdir browser_site

host=www.browsersite.localhost
port=$(free_port)
python3 "$here/browser_site.py" make --out "$work"
start_nginx "$work/site" "$port" "$work/nginx" "$host"

status=0
for mode in default complete; do
  args=(--crawl "$host:$port" --all --write none --report "$work/$mode.csv")
  [[ $mode == complete ]] && args+=(--complete)
  if ! crawl_into "$mode" "$program" "${args[@]}"; then
    status=1
    continue
  fi
  python3 "$here/browser_site.py" check --mode "$mode" --root "http://$host:$port" \
    --table "$work/$mode.tsv" --report "$work/$mode.csv" || status=1
done
exit $status
