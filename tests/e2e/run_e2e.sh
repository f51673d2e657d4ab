#!/usr/bin/env bash
# End-to-end test: generates a nested site of a few hundred pages, serves it with nginx on
# 127.0.0.1, crawls it with the headless program in both scopes (with --dedup and --out), and
# checks the printed table and the sitemap files against the pages the generator expects.
# Usage: run_e2e.sh PATH/TO/tovren-sitemap
set -euo pipefail

program=$(realpath "${1:?usage: run_e2e.sh PATH/TO/tovren-sitemap}")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/nginx_site.sh"

if ! command -v nginx >/dev/null && [[ ! -x /usr/sbin/nginx ]] || ! command -v xmllint >/dev/null; then
  "$here/../../scripts/install-deps.sh" --test
fi

e2e_workdir e2e

host=www.e2esite.localhost
port=$(free_port)
python3 "$here/make_site.py" --out "$work" --host "$host" --port "$port" --pages 650 \
  --min-links 4 --max-links 9 --traps --seed 7
start_nginx "$work/site" "$port" "$work/nginx" "$host"

status=0
for scope in second all; do
  args=(--crawl "$host:$port" --dedup --out "$work/out-$scope")
  [[ $scope == all ]] && args+=(--all)
  if ! crawl_into "$scope" "$program" "${args[@]}"; then
    status=1
    continue
  fi
  python3 "$here/check_result.py" --expected "$work/expected.json" --scope "$scope" \
    --table "$work/$scope.tsv" --out "$work/out-$scope" --per-file 500 || status=1
done
exit $status
