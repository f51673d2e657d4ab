#!/usr/bin/env bash
# Builds the program and starts it. Arguments are passed on (e.g. --crawl ADDRESS).
# Everything this script says itself (package installation, configuration, the build) goes to
# stderr, so that stdout carries the program's output alone (the headless mode's table); an
# up-to-date build says nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh >&2
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DTOVREN_TESTS=OFF >/dev/null
# The build's lines, without the ones an up-to-date build prints for every target.
set +e
cmake --build build/release -j2 --target tovren-sitemap 2>&1 |
  grep -v -e 'Built target ' -e 'Consolidate compiler generated dependencies' \
          -e 'Automatic MOC for target ' >&2
build_status=${PIPESTATUS[0]}
set -e
if [[ $build_status -ne 0 ]]; then
  echo "run.sh: the build failed" >&2
  exit 1
fi
# Without a display the program says so in one line and points to the headless mode.
exec build/release/tovren-sitemap "$@"
