#!/usr/bin/env bash
# Builds the Debian package: a Release build in build/package with Debian's hardening flags,
# then CPack's DEB generator (dependencies from dpkg-shlibdeps). Leaves
# tovren-sitemap_VERSION_ARCH.deb in the repository's root, in place of any earlier one, and
# prints its path on stdout; everything else it says goes to stderr.
# Install it with: apt install ./tovren-sitemap_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
scripts/install-deps.sh --package >&2

export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags=$(dpkg-buildflags --get LDFLAGS)
cmake -S . -B build/package -DCMAKE_BUILD_TYPE=Release -DTOVREN_TESTS=OFF \
  -DTOVREN_PACKAGING=ON -DCMAKE_INSTALL_PREFIX=/usr \
  "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" >&2
cmake --build build/package -j2 >&2

rm -f build/package/tovren-sitemap_*.deb
(cd build/package && cpack -G DEB) >&2
debs=(build/package/tovren-sitemap_*.deb)
if [[ ${#debs[@]} -ne 1 || ! -f ${debs[0]} ]]; then
  echo "package.sh: cpack made no single package: ${debs[*]}" >&2
  exit 1
fi
rm -f "$repo"/tovren-sitemap_*.deb
cp "${debs[0]}" "$repo/"
echo "$repo/$(basename "${debs[0]}")"
