#!/usr/bin/env bash
# Installs the Debian packages that building (with --package, building the Debian package;
# with --test, testing, the package's test included) needs.
# Idempotent: nothing is downloaded when everything is already there.
set -euo pipefail

packages=(build-essential cmake pkg-config libcurl4-openssl-dev libidn2-dev libpsl-dev libxml2-dev qt6-base-dev libgl-dev libgumbo-dev libsqlite3-dev libxxhash-dev fonts-wqy-microhei)
if [[ "${1:-}" == "--test" ]]; then
  packages+=(libgtest-dev libssl-dev libxml2-utils nginx-light wrk wget openssl time python3.11-doc sqlite3)
fi
# The Debian package (scripts/package.sh), and the tools its test checks it with.
if [[ "${1:-}" == "--package" || "${1:-}" == "--test" ]]; then
  packages+=(dpkg-dev file librsvg2-bin)
fi
if [[ "${1:-}" == "--test" ]]; then
  packages+=(lintian desktop-file-utils appstream man-db)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}" >&2
  SUDO=""
  [[ $(id -u) -ne 0 ]] && SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
