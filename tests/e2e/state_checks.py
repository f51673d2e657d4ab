#!/usr/bin/env python3
"""Checks of the crawl store's end-to-end test (run_state.sh). Each subcommand prints what it
found and exits 1 on a fault.

  lastmod DOCROOT ROOT OUT        every page's <lastmod> in OUT's XML set is the UTC day of its
                                  file's time (nginx's Last-Modified), or today for a file
                                  dated in the future
  log LOG FROM                    the statuses and body bytes of the requests after line FROM
  same-rows A.tsv B.tsv           the two tables hold the same rows (link and title)
  changes REPORT.csv              the change column of a report, as "address change reason"
  lastmod-of OUT ADDRESS          the <lastmod> of one address in OUT's XML set
"""

import csv
import datetime
import os
import sys
import urllib.parse
import xml.etree.ElementTree as ET

NS = "{http://www.sitemaps.org/schemas/sitemap/0.9}"


def xml_entries(out):
    entries = {}
    k = 0
    while True:
        name = "sitemap.xml" if k == 0 else "sitemap%d.xml" % k
        path = os.path.join(out, name)
        if not os.path.isfile(path):
            return entries
        for url in ET.parse(path).getroot().findall(NS + "url"):
            entries[url.findtext(NS + "loc")] = url.findtext(NS + "lastmod")
        k += 1


def lastmod(docroot, root, out):
    today = datetime.date.today().isoformat()
    now = datetime.datetime.now(datetime.timezone.utc).timestamp()
    faults = 0
    checked = 0
    for loc, got in xml_entries(out).items():
        if not loc.startswith(root + "/") or "/sitemap/sitemap" in loc:
            continue
        path = urllib.parse.unquote(loc[len(root):])
        if path.endswith("/"):
            path += "index.html"
        mtime = os.stat(os.path.join(docroot, path.lstrip("/"))).st_mtime
        # nginx sends whole seconds.
        want = (datetime.datetime.fromtimestamp(int(mtime), datetime.timezone.utc).date().isoformat()
                if int(mtime) <= now else today)
        checked += 1
        if got != want:
            faults += 1
            print("FAIL: %s has <lastmod>%s</lastmod>, its file says %s" % (loc, got, want))
    print("lastmod: %d pages checked, %d wrong" % (checked, faults))
    return 1 if faults or checked == 0 else 0


def log(path, start):
    statuses = {}
    bytes_sent = 0
    with open(path) as f:
        lines = f.readlines()[int(start):]
    for line in lines:
        # combined format: ... "GET /x HTTP/1.1" STATUS BYTES "referrer" "agent"
        fields = line.split('"')[2].split()
        statuses[fields[0]] = statuses.get(fields[0], 0) + 1
        bytes_sent += int(fields[1])
    print(" ".join("%s=%d" % kv for kv in sorted(statuses.items())), "bytes=%d" % bytes_sent)
    return 0


def rows(path):
    with open(path, encoding="utf-8") as f:
        return {tuple(line.rstrip("\n").split("\t")[1:3]) for line in f if line.strip()}


def same_rows(a, b):
    ra, rb = rows(a), rows(b)
    if ra == rb and ra:
        print("same rows: %d" % len(ra))
        return 0
    print("FAIL: %d rows against %d; only in %s: %s; only in %s: %s"
          % (len(ra), len(rb), a, sorted(ra - rb)[:5], b, sorted(rb - ra)[:5]))
    return 1


def changes(path):
    with open(path, encoding="utf-8", newline="") as f:
        for row in csv.DictReader(f):
            print(row["address"], row.get("change", ""), row["reason"] or "-")
    return 0


def lastmod_of(out, address):
    print(xml_entries(out).get(address, "none"))
    return 0


if __name__ == "__main__":
    command, args = sys.argv[1], sys.argv[2:]
    sys.exit({"lastmod": lastmod, "log": log, "same-rows": same_rows, "changes": changes,
              "lastmod-of": lastmod_of}[command](*args))
