#!/usr/bin/env bash
# End-to-end test of the README's run command: `scripts/run.sh --crawl ADDRESS --all` with
# stdout captured must give the result table and nothing else, on the first run (which may
# build the program, with the build's lines and warnings) and on a second one (an up-to-date
# build, which says nothing). The site is a generated one served by nginx on 127.0.0.1.
# Usage: run_script_stdout.sh
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
source "$here/nginx_site.sh"

e2e_workdir runsh

host=www.runsh.localhost
port=$(free_port)
python3 "$here/make_site.py" --out "$work" --host "$host" --port "$port" --pages 120 \
  --min-links 3 --max-links 6 --seed 24 >/dev/null
start_nginx "$work/site" "$port" "$work/nginx" "$host"
want=$(python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1]))["scopes"]["all"]))' \
  "$work/expected.json")

status=0
for run in first second; do
  rc=0
  timeout 1500 "$repo/scripts/run.sh" --crawl "$host:$port" --all --out "$work/out-$run" \
    >"$work/$run.tsv" 2>"$work/$run.err" || rc=$?
  if [[ $rc -ne 0 ]]; then
    echo "FAIL ($run run): exit status $rc" >&2
    tail -n 20 "$work/$run.err" >&2
    status=1
    continue
  fi
  # Every line: a row number, a tab, the page's address, a tab, its title.
  bad=$(grep -c -v -P '^[0-9]+\thttp://\Q'"$host:$port"'\E/[^\t]*\t[^\t]*$' "$work/$run.tsv" || true)
  rows=$(wc -l <"$work/$run.tsv")
  if [[ $bad -ne 0 ]]; then
    echo "FAIL ($run run): $bad stdout lines that are no table row:" >&2
    grep -v -P '^[0-9]+\thttp://\Q'"$host:$port"'\E/[^\t]*\t[^\t]*$' "$work/$run.tsv" | head -n 10 >&2
    status=1
  elif [[ $rows -ne $want ]]; then
    echo "FAIL ($run run): $rows table rows, expected $want" >&2
    status=1
  else
    echo "ok ($run run): stdout holds the $rows table rows alone"
  fi
  if [[ $run == second ]] && grep -q -e 'Building' -e 'Linking' "$work/$run.err"; then
    echo "FAIL (second run): the up-to-date build still printed build lines:" >&2
    head -n 5 "$work/$run.err" >&2
    status=1
  fi
done
exit $status
