#!/usr/bin/env bash
# End-to-end test on a real site nobody here wrote: the Python 3.11 documentation (Debian
# package python3.11-doc) served by nginx on 127.0.0.1. Crawls it in both scopes without
# duplicate removal, and in the complete mode, and checks the table (every page once, each one
# a real file of the site, the number of pages reachable from index.html; in the complete mode
# exactly the pages a browser reaches, worked out from the files by browser_reach.py) and
# nginx's access log (no request for a link of another scheme, none that 404s for a reason of
# ours).
# Usage: run_pydocs.sh PATH/TO/tovren-sitemap
set -euo pipefail

program=$(realpath "${1:?usage: run_pydocs.sh PATH/TO/tovren-sitemap}")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/nginx_site.sh"
docroot=/usr/share/doc/python3.11/html

if [[ ! -f $docroot/index.html ]] || ! command -v nginx >/dev/null && [[ ! -x /usr/sbin/nginx ]]; then
  "$here/../../scripts/install-deps.sh" --test
fi

e2e_workdir pydocs

host=docs.localhost
port=$(free_port)
start_nginx "$docroot" "$port" "$work/nginx" "$host"

status=0
# The pages reachable from index.html by the crawl's rules: 527 at any depth, 517 within
# the second level (index.html links both "/" and "index.html", which are two addresses).
for scope in second all complete; do
  args=(--crawl "$host:$port" --write none)
  want=517
  check=()
  if [[ $scope == all ]]; then
    args+=(--all)
    want=527
  elif [[ $scope == complete ]]; then
    args+=(--all --complete)
    want=527
    check=(--browser-set)
  fi
  : >"$work/nginx/access.log"
  if ! crawl_into "$scope" "$program" "${args[@]}"; then
    status=1
    continue
  fi
  python3 "$here/check_pydocs.py" --table "$work/$scope.tsv" --log "$work/nginx/access.log" \
    --docroot "$docroot" --root "http://$host:$port" --pages "$want" --scope "$scope" \
    "${check[@]}" || status=1
done
exit $status
