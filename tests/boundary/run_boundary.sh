#!/usr/bin/env bash
# Site-boundary fuzz test: crawls a generated hostile site with the headless program and fails
# on any request that leaves the site (see boundary_fuzz.py).
# When it can, it runs in a network namespace of its own (unshare -n, or unshare -rn for a user
# without root): only a loopback interface exists there, so no request of the crawl can reach
# another machine whatever the program does, and a name look-up lands on a DNS canary.
# TOVREN_BOUNDARY_NO_NETNS=1 runs it on the host's loopback instead.
# Usage: run_boundary.sh PATH/TO/tovren-sitemap [boundary_fuzz.py options]
set -euo pipefail

program=$(realpath "${1:?usage: run_boundary.sh PATH/TO/tovren-sitemap}")
shift
here=$(cd "$(dirname "$0")" && pwd)

if [[ ${TOVREN_BOUNDARY_NO_NETNS:-} != 1 ]]; then
  for flags in -n -rn; do
    if unshare "$flags" true 2>/dev/null; then
      exec unshare "$flags" -- python3 "$here/boundary_fuzz.py" --netns "$@" "$program"
    fi
  done
  echo "run_boundary.sh: cannot make a network namespace (unshare -n / -rn);" \
    "running on the host's loopback" >&2
fi
exec python3 "$here/boundary_fuzz.py" "$@" "$program"
