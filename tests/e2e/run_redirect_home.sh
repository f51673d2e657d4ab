#!/usr/bin/env bash
# End-to-end test: a site whose home page "/" answers 301 to /web/index.html and whose pages
# link each other with relative links of every ordinary form, served by nginx on 127.0.0.1.
# Crawls it in both scopes and checks that every relative link was resolved against the
# address its page was read from (after the redirect): the table lists exactly the pages a
# browser reaches, nginx saw no 404 but for the link broken on purpose, and the XML files
# are valid (redirect_site.py check).
# Usage: run_redirect_home.sh PATH/TO/tovren-sitemap
set -euo pipefail

program=$(realpath "${1:?usage: run_redirect_home.sh PATH/TO/tovren-sitemap}")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/nginx_site.sh"

if ! command -v nginx >/dev/null && [[ ! -x /usr/sbin/nginx ]] || ! command -v xmllint >/dev/null; then
  "$here/../../scripts/install-deps.sh" --test
fi

e2e_workdir redirect

host=www.redirhome.localhost
port=$(free_port)
python3 "$here/redirect_site.py" make --docroot "$work/site" --authority "$host:$port"
start_nginx "$work/site" "$port" "$work/nginx" "$host" 1 \
  'location = / { return 301 /web/index.html; }'

status=0
for scope in second all; do
  args=(--crawl "$host:$port" --write xml --out "$work/out-$scope")
  [[ $scope == all ]] && args+=(--all)
  : >"$work/nginx/access.log"
  if ! crawl_into "$scope" "$program" "${args[@]}"; then
    status=1
    continue
  fi
  python3 "$here/redirect_site.py" check --docroot "$work/site" --root "http://$host:$port" \
    --scope "$scope" --table "$work/$scope.tsv" --log "$work/nginx/access.log" \
    --out "$work/out-$scope" || status=1
done
exit $status
