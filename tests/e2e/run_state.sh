#!/usr/bin/env bash
# End-to-end test of the crawl store (--state): a generated site served by nginx on 127.0.0.1.
#  1. <lastmod> comes from the files' times (set with touch -d), with the store and without;
#  2. a second crawl is answered 304 page after page (nginx's log) and lists the same rows;
#  3. a changed page is "changed" with its new <lastmod>, a removed one "gone";
#  4. twenty crawls killed with SIGKILL at random moments: the store passes integrity_check
#     after each kill, and --resume ends each with the rows of an uninterrupted crawl;
#  5. every store the program must refuse (not ours, another site's, a newer schema, a damaged
#     one, one in use) makes it exit 2 before anything is fetched, the file untouched;
#  6. a disk that fills up while the store commits (a small tmpfs, mounted in a mount
#     namespace of the test's own): the crawl stops, writes what it has and exits 1, and the
#     store is consistent and can be resumed.
# Usage: run_state.sh PATH/TO/tovren-sitemap
set -euo pipefail

program=$(realpath "${1:?usage: run_state.sh PATH/TO/tovren-sitemap}")
here=$(cd "$(dirname "$0")" && pwd)
source "$here/nginx_site.sh"

if ! command -v nginx >/dev/null && [[ ! -x /usr/sbin/nginx ]] || ! command -v sqlite3 >/dev/null ||
   ! command -v xmllint >/dev/null; then
  "$here/../../scripts/install-deps.sh" --test
fi

e2e_workdir state
checks="python3 $here/state_checks.py"
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
ok() { echo "ok: $*"; }
integrity() { sqlite3 "$1" "PRAGMA integrity_check;" 2>&1 | tr '\n' ' ' | sed 's/ $//'; }

port=$(free_port)
typed="127.0.0.1:$port"
root="http://$typed"
python3 "$here/make_site.py" --out "$work" --host 127.0.0.1 --port "$port" --pages 600 \
  --min-links 4 --max-links 9 --seed 21 --no-simulation >/dev/null
site="$work/site"
# Requests are paced (150 a second) so that a crawl lasts long enough to be killed in the
# middle; nothing else changes.
start_nginx "$site" "$port" "$work/nginx" 127.0.0.1 1 'limit_req zone=pace burst=100000;' \
  'limit_req_zone $server_name zone=pace:1m rate=150r/s; limit_req_log_level info;'
log="$work/nginx/access.log"
lines() { wc -l <"$log"; }

# ---- 1. <lastmod> from the files' times
mapfile -t pages < <(grep -v '^/$' "$work/paths.txt" | head -n 6)
touch -d '2022-01-02 12:00:00 UTC' "$site/index.html"
touch -d '2024-03-05 12:00:00 UTC' "$site${pages[0]}"
touch -d '2023-11-20 08:30:00 UTC' "$site${pages[1]}"
touch -d "$(date -u -d '+2 years' '+%Y-%m-%d 00:00:00') UTC" "$site${pages[2]}"
for run in plain store; do
  args=(--crawl "$typed" --all --write xml --out "$work/lastmod-$run")
  [[ $run == store ]] && args+=(--state "$work/lastmod.sqlite")
  crawl_into "lastmod-$run" "$program" "${args[@]}" >/dev/null || failures=$((failures + 1))
  if $checks lastmod "$site" "$root" "$work/lastmod-$run"; then
    ok "<lastmod> follows the files' times ($run)"
  else
    fail "<lastmod> ($run)"
  fi
done
[[ $($checks lastmod-of "$work/lastmod-plain" "$root${pages[0]}") == 2024-03-05 ]] ||
  fail "the page touched to 2024-03-05"

# ---- 2. a second crawl: 304s and the same rows
state="$work/site.sqlite"
crawl_into first "$program" --crawl "$typed" --all --state "$state" --report "$work/first.csv" \
  --out "$work/out-first" >/dev/null || failures=$((failures + 1))
before=$(lines)
crawl_into second "$program" --crawl "$typed" --all --state "$state" --report "$work/second.csv" \
  --out "$work/out-second" >/dev/null || failures=$((failures + 1))
second_log=$($checks log "$log" "$before")
echo "second crawl: $second_log"
if [[ $second_log =~ ^304=([0-9]+)\ bytes=0$ ]] && ((BASH_REMATCH[1] >= 600)); then
  ok "every request of the second crawl was answered 304, without a body"
else
  fail "the second crawl's requests: $second_log"
fi
$checks same-rows "$work/first.tsv" "$work/second.tsv" || fail "the second crawl's rows"
if $checks changes "$work/second.csv" | awk '$2 != "unchanged" { bad = 1 } END { exit bad }'; then
  ok "every page of the second crawl is unchanged"
else
  fail "the second crawl's change column"
fi
grep -q 'since [0-9-]*: 0 new, 0 changed, 0 gone' "$work/second.err" || fail "the second summary"

# ---- 3. a changed page and a removed one
changed="${pages[3]}"
removed="${pages[4]}"
sed -i 's|<h1>|<h1>Updated |' "$site$changed"
touch -d '2025-06-01 10:00:00 UTC' "$site$changed"
rm "$site$removed"
crawl_into third "$program" --crawl "$typed" --all --state "$state" --report "$work/third.csv" \
  --out "$work/out-third" >/dev/null || failures=$((failures + 1))
$checks changes "$work/third.csv" >"$work/third.changes"
grep -qx "$root$changed changed -" "$work/third.changes" || fail "$changed is not changed"
grep -qx "$root$removed gone http 404" "$work/third.changes" || fail "$removed is not gone"
[[ $($checks lastmod-of "$work/out-third" "$root$changed") == 2025-06-01 ]] ||
  fail "the changed page's new <lastmod>"
gone=$(grep -c ' gone ' "$work/third.changes")
grep -q "since [0-9-]*: 0 new, 1 changed, $gone gone" "$work/third.err" ||
  fail "the third summary: $(tail -n 1 "$work/third.err")"
# Nothing else changed: every other listed page is unchanged.
if awk -v c="$root$changed" '$3 == "-" && $1 != c && $2 != "unchanged" { bad = 1 } END { exit bad }' \
    "$work/third.changes"; then
  ok "a changed page is changed, a removed one gone ($gone in all), the rest unchanged"
else
  fail "pages that did not change are not unchanged"
fi

# ---- 4. killed at random moments, resumed
before=$(lines)
crawl_into whole "$program" --crawl "$typed" --all --write none >/dev/null || failures=$((failures + 1))
whole_requests=$(($(lines) - before))
whole_seconds=$(grep -o 'in [0-9.]* s' "$work/whole.err" | tail -n 1 | tr -dc '0-9.')
echo "an uninterrupted crawl takes $whole_seconds s"
resumed=0
most_again=0
for round in $(seq 1 20); do
  store="$work/kill-$round.sqlite"
  # After the first batch (committed a second after the start) and before the end.
  delay=$(python3 -c "import random; random.seed($round); print(round(random.uniform(1.2, 0.9 * $whole_seconds), 2))")
  start_line=$(lines)
  "$program" --crawl "$typed" --all --write none --quiet --state "$store" \
    >"$work/kill-$round.tsv" 2>"$work/kill-$round.err" &
  pid=$!
  sleep "$delay"
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  check=$(integrity "$store")
  [[ $check == ok ]] || fail "round $round: integrity_check after the kill at $delay s: $check"
  crawl_into "resume-$round" "$program" --crawl "$typed" --all --write none --state "$store" \
    --resume >/dev/null || failures=$((failures + 1))
  grep -q 'nothing to resume' "$work/resume-$round.err" || resumed=$((resumed + 1))
  $checks same-rows "$work/whole.tsv" "$work/resume-$round.tsv" >/dev/null ||
    fail "round $round (killed at $delay s): the resumed crawl's rows differ"
  # Pages read twice: at most the last batch (a second's worth of pages at nginx's pace, and
  # the fetches under way at the kill).
  again=$(($(lines) - start_line - whole_requests))
  ((again > most_again)) && most_again=$again
  ((again <= 300)) || fail "round $round: $again pages were read again after the kill at $delay s"
  [[ $(integrity "$store") == ok ]] || fail "round $round: integrity_check after the resume"
done
echo "$resumed of 20 killed crawls had progress to resume; at most $most_again pages were read twice"
((resumed >= 16)) || fail "only $resumed of 20 kills came after the first batch"
ok "20 crawls killed and resumed to the uninterrupted crawl's rows"

# ---- 5. stores the program refuses, left untouched, nothing fetched
bad="$work/bad"
mkdir -p "$bad"
printf 'not a database\n' >"$bad/text.sqlite"
sqlite3 "$bad/foreign.sqlite" "PRAGMA journal_mode = WAL; CREATE TABLE t (x); INSERT INTO t VALUES (1);" >/dev/null
"$program" --crawl "localhost:$port" --write none --quiet --state "$bad/other.sqlite" >/dev/null
cp "$state" "$bad/newer.sqlite"
sqlite3 "$bad/newer.sqlite" "PRAGMA user_version = 2;"
cp "$state" "$bad/damaged.sqlite"
size=$(stat -c %s "$bad/damaged.sqlite")
dd if=/dev/urandom of="$bad/damaged.sqlite" bs=4096 seek=2 count=$(((size / 4096) - 3)) conv=notrunc status=none
for c in "text.sqlite:not a crawl store of this program" \
         "foreign.sqlite:not a crawl store of this program" \
         "other.sqlite:the crawl store of another site" \
         "newer.sqlite:written by a newer version of this program" \
         "damaged.sqlite:damaged"; do
  file="$bad/${c%%:*}"
  want="${c#*:}"
  sum=$(sha256sum "$file")
  listing=$(ls "$bad")
  before=$(lines)
  rc=0
  "$program" --crawl "$typed" --all --state "$file" --out "$work/bad-out" \
    >"$work/bad.tsv" 2>"$work/bad.err" || rc=$?
  if [[ $rc -eq 2 ]] && grep -qF "$want" "$work/bad.err" && [[ $(sha256sum "$file") == "$sum" ]] &&
     [[ $(ls "$bad") == "$listing" ]] && [[ $(lines) -eq $before ]] && [[ ! -s $work/bad.tsv ]]; then
    ok "${c%%:*}: exit 2, '$want', file untouched, nothing fetched"
  else
    fail "${c%%:*}: exit $rc, $(cat "$work/bad.err"), $(lines) against $before log lines"
  fi
done
# In use: a crawl holds the store while a second process asks for it.
busy="$work/busy.sqlite"
"$program" --crawl "$typed" --all --write none --quiet --state "$busy" >/dev/null 2>"$work/busy.err" &
holder=$!
for _ in $(seq 1 100); do [[ -s $busy ]] && break; sleep 0.02; done
rc=0
"$program" --crawl "$typed" --all --write none --state "$busy" >/dev/null 2>"$work/second-busy.err" || rc=$?
holder_rc=0
wait "$holder" || holder_rc=$?
if [[ $rc -eq 2 ]] && grep -q 'in use by another crawl' "$work/second-busy.err" &&
   [[ $holder_rc -eq 0 ]] && [[ $(integrity "$busy") == ok ]]; then
  ok "a store in use: the second process exits 2, the first ends well"
else
  fail "store in use: second exit $rc ($(cat "$work/second-busy.err")), first exit $holder_rc"
fi

# ---- 6. a full disk while the store commits
full="$work/full"
mkdir -p "$full/mnt"
cat >"$full/fill.sh" <<'EOF'
#!/usr/bin/env bash
# In a mount namespace of its own: a 1 MiB tmpfs for the store; once the crawl has committed
# a batch, the rest of the tmpfs is filled, so that a later commit meets a full disk.
set -u
program=$1 typed=$2 mnt=$3 out=$4
mount -t tmpfs -o size=1m tmpfs "$mnt" || exit 90
"$program" --crawl "$typed" --all --state "$mnt/full.sqlite" --out "$out/sitemap" \
  >"$out/full.tsv" 2>"$out/full.err" &
pid=$!
for _ in $(seq 1 500); do
  pages=$(sqlite3 "file:$mnt/full.sqlite?mode=ro" "SELECT COUNT(*) FROM run_pages" 2>/dev/null)
  [[ ${pages:-0} -gt 0 ]] && break
  sleep 0.01
done
dd if=/dev/zero of="$mnt/filler" bs=4k status=none 2>/dev/null
rc=0
wait "$pid" || rc=$?
echo "$rc" >"$out/full.rc"
cp "$mnt"/full.sqlite* "$out/" 2>/dev/null
exit 0
EOF
if [[ $(id -u) -eq 0 ]]; then
  namespace=(unshare --mount --propagation private)
else
  namespace=(unshare --user --map-root-user --mount --propagation private)
fi
if "${namespace[@]}" bash "$full/fill.sh" "$program" "$typed" "$full/mnt" "$full"; then
  rc=$(cat "$full/full.rc")
  if [[ $rc -eq 1 ]] && grep -q 'cannot write the crawl store .*: database or disk is full' "$full/full.err" &&
     [[ -s $full/full.tsv ]] && [[ -f $full/sitemap/sitemap.xml ]] &&
     grep -q '^stopped: ' <(tail -n 1 "$full/full.err"); then
    ok "a full disk: the crawl stopped, wrote what it had and exited 1"
  else
    fail "a full disk: exit $rc, $(tail -n 3 "$full/full.err")"
  fi
  check=$(integrity "$full/full.sqlite")
  [[ $check == ok ]] || fail "the store on the full disk: integrity_check says $check"
  crawl_into full-resume "$program" --crawl "$typed" --all --write none --state "$full/full.sqlite" \
    --resume >/dev/null || failures=$((failures + 1))
  if grep -q 'nothing to resume' "$work/full-resume.err"; then
    fail "the store of the full disk held nothing to resume"
  fi
  $checks same-rows "$work/whole.tsv" "$work/full-resume.tsv" ||
    fail "the crawl resumed from the full disk's store"
  ok "the store of the full disk is consistent and resumes to the whole crawl"
else
  fail "no mount namespace with a tmpfs could be made ($(id -u)): the full disk is not tested"
fi

if ((failures > 0)); then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "all crawl store checks passed"
