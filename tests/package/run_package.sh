#!/usr/bin/env bash
# Test of the Debian package, as a user gets it: builds it with scripts/package.sh, checks it
# with lintian and dpkg-deb (every file it must hold, dependencies found by dpkg-shlibdeps, a
# licence for every library the program links), installs it with dpkg -i, checks the installed
# program (--version, one version number everywhere, a headless crawl of a generated site
# served by nginx on 127.0.0.1, the output folder of an installed program as root and as an
# ordinary user), the desktop entry, the AppStream metadata, the manual page and the bash
# completion (every option of --help in both), and removes it with dpkg -r, which must leave
# nothing behind.
# Needs root for dpkg -i and dpkg -r: run it on a throw-away machine (CI) only.
# Usage: run_package.sh
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
source "$here/../e2e/nginx_site.sh"

package=tovren-sitemap
app_id=io.github.tovren.Sitemap
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# ok_since MARK TEXT: says "ok: TEXT" when no check failed since failures was MARK.
ok_since() {
  if [[ $failures -eq $1 ]]; then echo "ok: $2"; fi
}
ok() { echo "ok: $*"; }

if [[ $(id -u) -ne 0 ]]; then
  echo "FAIL: the package test installs the package with dpkg -i and needs root" >&2
  exit 1
fi
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'ok installed'; then
  echo "FAIL: $package is installed already; this test installs and removes it," \
    "so remove it first (dpkg -r $package)" >&2
  exit 1
fi
"$repo/scripts/install-deps.sh" --test

work=$(mktemp -d /tmp/tovren_package.XXXXXX)
chmod 755 "$work"
installed=0
cleanup() {
  stop_nginx
  if [[ $installed -eq 1 ]]; then dpkg -r "$package" >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- the package file ------------------------------------------------------------------------
# The one version number: the project's VERSION in CMakeLists.txt.
version=$(sed -n 's/^project(TovrenSitemap VERSION \([0-9][0-9.]*\).*/\1/p' "$repo/CMakeLists.txt")
[[ -n $version ]] || { echo "FAIL: no VERSION in CMakeLists.txt" >&2; exit 1; }

if ! deb=$("$repo/scripts/package.sh" 2>"$work/package.log"); then
  echo "FAIL: scripts/package.sh failed:" >&2
  tail -n 30 "$work/package.log" >&2
  exit 1
fi
[[ -f $deb ]] || { echo "FAIL: scripts/package.sh printed '$deb', which is no file" >&2; exit 1; }
[[ $(basename "$deb") == "${package}_${version}_$(dpkg --print-architecture).deb" ]] ||
  fail "package file name $(basename "$deb"), expected ${package}_${version}_ARCH.deb"
[[ $(dpkg-deb -f "$deb" Version) == "$version" ]] ||
  fail "package version $(dpkg-deb -f "$deb" Version), expected $version"
ok "built $(basename "$deb")"

# lintian: no error (warnings and notes are printed for the reader).
lintian_rc=0
lintian --fail-on error "$deb" >"$work/lintian.txt" 2>&1 || lintian_rc=$?
grep -v 'running with root privileges' "$work/lintian.txt" || true
if [[ $lintian_rc -ne 0 ]] || grep -q '^E: ' "$work/lintian.txt"; then
  fail "lintian reports errors (exit status $lintian_rc)"
else
  ok "lintian reports no error"
fi

mark=$failures
# Every file the package must hold, as a regular file.
dpkg-deb -c "$deb" >"$work/contents.txt"
files=(
  usr/bin/tovren-sitemap
  usr/share/applications/tovren-sitemap.desktop
  usr/share/icons/hicolor/scalable/apps/tovren-sitemap.svg
  usr/share/icons/hicolor/256x256/apps/tovren-sitemap.png
  "usr/share/metainfo/$app_id.metainfo.xml"
  usr/share/man/man1/tovren-sitemap.1.gz
  usr/share/bash-completion/completions/tovren-sitemap
  usr/share/doc/tovren-sitemap/copyright
)
for f in "${files[@]}"; do
  grep -q -E "^-[rwx-]{9} root/root +[0-9]+ [0-9-]+ [0-9:]+ \./$f\$" "$work/contents.txt" ||
    fail "dpkg-deb -c lists no file ./$f"
done
grep -q -E '^-rwxr-xr-x .* \./usr/bin/tovren-sitemap$' "$work/contents.txt" ||
  fail "/usr/bin/tovren-sitemap is not executable"
ok_since "$mark" "dpkg-deb -c lists the ${#files[@]} files"

mark=$failures
# Dependencies come from dpkg-shlibdeps: one versioned entry per library package linked.
depends=$(dpkg-deb -f "$deb" Depends)
IFS=',' read -r -a depends_list <<<"$depends"
for p in libc6 libcurl4 libidn2-0 libpsl5 libxml2 libgumbo1 libqt6core6 libqt6gui6 libqt6widgets6 \
  libstdc++6; do
  found=0
  for entry in "${depends_list[@]}"; do
    [[ ${entry# } == "$p (>= "*")" ]] && found=1
  done
  [[ $found -eq 1 ]] || fail "Depends has no versioned $p: $depends"
done
ok_since "$mark" "Depends: $depends"

# --- installed -------------------------------------------------------------------------------
if ! dpkg -i "$deb" >"$work/dpkg-i.txt" 2>&1; then
  cat "$work/dpkg-i.txt" >&2
  echo "FAIL: dpkg -i failed" >&2
  installed=1
  exit 1
fi
installed=1
ok "dpkg -i installed it"

mark=$failures
# The copyright file names the package of every library the installed program links.
copyright=/usr/share/doc/$package/copyright
owner_of() {
  # The package that holds the file $1 (dpkg may know it under /lib rather than /usr/lib).
  local path
  for path in "$1" "${1#/usr}"; do
    if dpkg -S "$path" >"$work/owner.txt" 2>/dev/null; then
      head -n 1 "$work/owner.txt" | cut -d: -f1
      return 0
    fi
  done
}
[[ -f $copyright ]] || fail "no $copyright"
ldd /usr/bin/tovren-sitemap >"$work/ldd.txt"
while [[ -f $copyright ]] && read -r soname; do
  path=$(awk -v s="$soname" '$1 == s && $2 == "=>" { print $3 }
                             index($1, "/" s) && $1 ~ /^\// { print $1 }' "$work/ldd.txt" | head -n 1)
  owner=""
  [[ -n $path ]] && owner=$(owner_of "$(realpath "$path")")
  if [[ -z $owner ]]; then
    fail "no package owns $soname ($path)"
  elif ! grep -q -w -F -- "$owner" "$copyright"; then
    fail "$copyright names no licence for $soname (package $owner)"
  fi
done < <(readelf -d /usr/bin/tovren-sitemap | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
ok_since "$mark" "$copyright covers every library linked"

mark=$failures
[[ $(command -v tovren-sitemap) == /usr/bin/tovren-sitemap ]] ||
  fail "tovren-sitemap on PATH is $(command -v tovren-sitemap), not /usr/bin/tovren-sitemap"
got=$(cd / && tovren-sitemap --version) || true
[[ $got == "tovren-sitemap $version" ]] || fail "--version says '$got', expected 'tovren-sitemap $version'"
ok_since "$mark" "--version: $got"

# The same version in the metainfo's newest release and the manual page's footer.
metainfo=/usr/share/metainfo/$app_id.metainfo.xml
release=$(xmllint --xpath 'string(/component/releases/release[1]/@version)' "$metainfo") || true
[[ $release == "$version" ]] || fail "the metainfo's release is '$release', expected $version"
grep -q -F "\"Tovren Sitemap $version\"" <(zcat /usr/share/man/man1/tovren-sitemap.1.gz) ||
  fail "the manual page's title line does not name version $version"

# A headless crawl of a generated site on nginx, into a temporary folder.
host=www.packagesite.localhost
port=$(free_port)
python3 "$repo/tests/e2e/make_site.py" --out "$work" --host "$host" --port "$port" --pages 150 \
  --min-links 3 --max-links 7 --traps --seed 22 >/dev/null
start_nginx "$work/site" "$port" "$work/nginx" "$host"
if crawl_into installed /usr/bin/tovren-sitemap --crawl "$host:$port" --all --dedup \
  --out "$work/out"; then
  if python3 "$repo/tests/e2e/check_result.py" --expected "$work/expected.json" --scope all \
    --table "$work/installed.tsv" --out "$work/out" --per-file 500; then
    ok "the installed program crawled the site into $work/out"
  else
    fail "the installed program's crawl is wrong"
  fi
else
  failures=$((failures + 1))
fi

mark=$failures
# Without --out the installed program writes into ./sitemap of the working folder, as root
# (who could write into /usr/bin) and as an ordinary user (who could not).
mkdir -p "$work/as-root" "$work/as-nobody"
chown nobody:nogroup "$work/as-nobody"
(cd "$work/as-root" && timeout 120 tovren-sitemap --crawl "$host:$port" --quiet \
  >/dev/null 2>"$work/as-root.err") || fail "the crawl as root without --out failed: $(tail -n 3 "$work/as-root.err")"
(cd "$work/as-nobody" && HOME=/nonexistent timeout 120 setpriv --reuid=nobody --regid=nogroup \
  --clear-groups tovren-sitemap --crawl "$host:$port" --quiet \
  >/dev/null 2>"$work/as-nobody.err") || fail "the crawl as nobody without --out failed: $(tail -n 3 "$work/as-nobody.err")"
for who in as-root as-nobody; do
  for f in sitemap.xml sitemap_index.xml index.html urllist.txt; do
    [[ -s $work/$who/sitemap/$f ]] || fail "the crawl $who without --out wrote no ./sitemap/$f"
  done
done
[[ $(stat -c %U "$work/as-nobody/sitemap/sitemap.xml" 2>/dev/null) == nobody ]] ||
  fail "./sitemap/sitemap.xml of the crawl as nobody is not nobody's"
[[ ! -e /usr/bin/sitemap ]] || fail "the installed program wrote into /usr/bin/sitemap"
ok_since "$mark" "without --out the installed program writes into ./sitemap, as root and as nobody"

# The desktop entry: valid, with the keys the menu shows, starting the installed program.
desktop=/usr/share/applications/tovren-sitemap.desktop
if desktop-file-validate "$desktop" >"$work/desktop.txt" 2>&1 && [[ ! -s $work/desktop.txt ]]; then
  ok "desktop-file-validate passes"
else
  cat "$work/desktop.txt" >&2
  fail "desktop-file-validate $desktop"
fi
for line in 'Type=Application' 'Name=Tovren Sitemap' 'Name\[zh_CN\]=.+' 'Comment=.+' \
  'Categories=Network;WebDevelopment;' 'Exec=tovren-sitemap' 'Icon=tovren-sitemap'; do
  grep -q -x -E "$line" "$desktop" || fail "$desktop has no line $line"
done

# The AppStream metadata: valid, and naming the desktop entry and the program.
if appstreamcli validate --no-net "$metainfo" >"$work/appstream.txt" 2>&1; then
  ok "appstreamcli validate passes"
else
  cat "$work/appstream.txt" >&2
  fail "appstreamcli validate $metainfo"
fi
[[ $(xmllint --xpath 'string(/component/launchable[@type="desktop-id"])' "$metainfo") == \
  tovren-sitemap.desktop ]] || fail "the metainfo's launchable is not tovren-sitemap.desktop"

# The options of --help: every one must be in the manual page and in the completion.
mapfile -t options < <(tovren-sitemap --help | sed -n 's/^  \(--[a-z][a-z-]*\).*/\1/p')
if [[ ${#options[@]} -lt 5 ]]; then
  fail "--help lists only ${#options[@]} options: ${options[*]}"
fi

mark=$failures
# The manual page: found by man, rendered without a warning, every option described.
[[ $(man -w tovren-sitemap) == /usr/share/man/man1/tovren-sitemap.1.gz ]] ||
  fail "man -w tovren-sitemap finds $(man -w tovren-sitemap 2>&1)"
for locale in C.UTF-8 C; do
  LC_ALL=$locale MANWIDTH=80 man --warnings -l /usr/share/man/man1/tovren-sitemap.1.gz \
    >"$work/man.$locale.txt" 2>"$work/man.$locale.err" || fail "man -l failed ($locale)"
  if [[ -s $work/man.$locale.err ]]; then
    cat "$work/man.$locale.err" >&2
    fail "man -l warns ($locale)"
  fi
done
# The OPTIONS section, taken once into a file: grep -q on a pipe would end the writer early,
# and pipefail would count its SIGPIPE as a missing option.
sed -n '/^OPTIONS$/,/^[A-Z]/p' "$work/man.C.UTF-8.txt" >"$work/man.options.txt"
for option in "${options[@]}"; do
  # Described where the options are: at the start of a line of the OPTIONS section.
  grep -q -E "^ +$option( |\$)" "$work/man.options.txt" ||
    fail "the manual page's OPTIONS do not describe $option"
done
grep -q -F 'Tovren Sitemap/sitemap' "$work/man.C.UTF-8.txt" && grep -q -F './sitemap' "$work/man.C.UTF-8.txt" ||
  fail "the manual page does not say which output folder an installed program uses"
ok_since "$mark" "the manual page renders without warnings and describes the ${#options[@]} options"

# The bash completion, as bash runs it on Tab: options, and the values of some of them.
completion=/usr/share/bash-completion/completions/tovren-sitemap
complete_line() {
  # complete_line WORD...: what Tab offers for the last word (one a line).
  bash --norc --noprofile -c '
    source "$1"; shift
    spec=$(complete -p tovren-sitemap) || exit 3
    function=${spec#*-F }; function=${function%% *}
    COMP_WORDS=(tovren-sitemap "$@"); COMP_CWORD=$#
    COMP_LINE="tovren-sitemap $*"; COMP_POINT=${#COMP_LINE}
    "$function" tovren-sitemap "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
    printf "%s\n" "${COMPREPLY[@]}"' complete_line "$completion" "$@"
}
mark=$failures
offered=$(complete_line --) || fail "the completion does not load: $offered"
for option in "${options[@]}"; do
  grep -q -x -F -- "$option" <<<"$offered" || fail "the completion does not offer $option"
done
mkdir -p "$work/cdir/folder-a" && touch "$work/cdir/file-b"
while IFS='|' read -r words want; do
  read -r -a args <<<"$words"
  # "" stands for the empty word under the cursor.
  [[ ${args[-1]} == '""' ]] && args[-1]=""
  got=$(cd "$work/cdir" && complete_line "${args[@]}" | sort | paste -s -d ' ')
  [[ $got == "$want" ]] || fail "completing '$words' offers '$got', expected '$want'"
done <<'EOF'
--per-file ""|1000 500
--all --per-file 1|1000
--write ""|html none txt xml
--write xml,|xml,html xml,txt
--write xml,t|xml,txt
--out f|folder-a
--out = f|folder-a
--report f|file-b folder-a
--qu|--quiet
EOF
ok_since "$mark" "the completion offers the ${#options[@]} options and their values"

# --- removed ---------------------------------------------------------------------------------
stop_nginx
if dpkg -r "$package" >"$work/dpkg-r.txt" 2>&1; then
  installed=0
  ok "dpkg -r removed it"
else
  cat "$work/dpkg-r.txt" >&2
  fail "dpkg -r failed"
fi
if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q -v 'not-installed'; then
  fail "after dpkg -r, dpkg knows $package as: $(dpkg-query -W -f='${Status}' "$package")"
fi
for f in "${files[@]}"; do
  [[ ! -e /$f ]] || fail "/$f is still there after dpkg -r"
done
[[ ! -e /usr/bin/sitemap ]] || fail "/usr/bin/sitemap is there after dpkg -r"

if [[ $failures -ne 0 ]]; then
  echo "package test: $failures checks failed" >&2
  exit 1
fi
echo "package test passed"
