#!/usr/bin/env python3
"""Checks a headless crawl of the Python documentation: the printed table (the expected
number of pages, every page once, every address plain ASCII and a file of the site; with
--browser-set, exactly the pages a browser reaches, as browser_reach.py works them out from the
files) and the server's access log (no request for a link of another scheme, no 404 but for
links that are broken in the documentation itself). Exits 1 with a list of faults."""

import argparse
import os
import re
import sys
import urllib.parse

import browser_reach

# Links that are broken in the packaged documentation itself (the file is not shipped).
KNOWN_BROKEN = {"/whatsnew/changelog.html"}


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--table", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--docroot", required=True)
    ap.add_argument("--root", required=True, help="http://host:port")
    ap.add_argument("--pages", type=int, required=True)
    ap.add_argument("--scope", required=True)
    ap.add_argument("--browser-set", action="store_true",
                    help="the table must list exactly the pages a browser reaches")
    args = ap.parse_args()
    faults = []

    with open(args.table, encoding="utf-8") as f:
        rows = [line.split("\t") for line in f.read().split("\n") if line]
    links = [row[1] for row in rows if len(row) == 3]
    if len(links) != len(rows):
        faults.append("rows without three fields")
    if len(links) != args.pages:
        faults.append("%d pages listed, expected %d" % (len(links), args.pages))
    twice = sorted({l for l in links if links.count(l) > 1})
    if twice:
        faults.append("listed more than once: %s" % ", ".join(twice[:8]))
    for link in links:
        if not link.isascii() or not link.startswith(args.root + "/"):
            faults.append("not a plain address of the site: %r" % link)
            continue
        path = urllib.parse.unquote(urllib.parse.urlsplit(link).path)
        file = os.path.join(args.docroot, path.lstrip("/"))
        if path.endswith("/"):
            file = os.path.join(file, "index.html")
        if not os.path.isfile(file):
            faults.append("listed page is no file of the site: %s" % link)

    if args.browser_set:
        reach = browser_reach.reachable(args.docroot, args.root)
        if len(reach) != args.pages:
            faults.append("a browser reaches %d pages, expected %d" % (len(reach), args.pages))
        missing = sorted(reach - set(links))
        extra = sorted(set(links) - reach)
        if missing:
            faults.append("pages a browser reaches, not listed (%d): %s"
                          % (len(missing), ", ".join(missing[:8])))
        if extra:
            faults.append("listed pages a browser does not reach (%d): %s"
                          % (len(extra), ", ".join(extra[:8])))

    request = re.compile(r'"GET (\S+) HTTP/1\.1" (\d{3}) ')
    targets = []
    with open(args.log, encoding="latin-1") as f:
        for line in f:
            m = request.search(line)
            if not m:
                faults.append("unexpected request: %s" % line.strip())
                continue
            targets.append((m.group(1), m.group(2)))
    schemes = sorted({t for t, _ in targets if re.search(r"[a-zA-Z][a-zA-Z0-9+.-]*:", t)})
    if schemes:
        faults.append("requests for links of another scheme: %s" % ", ".join(schemes[:8]))
    missing = sorted({t for t, code in targets if code == "404" and t not in KNOWN_BROKEN})
    if missing:
        faults.append("404s for addresses the documentation does not link: %s"
                      % ", ".join(missing[:8]))

    if faults:
        print("FAIL (%s): %d faults" % (args.scope, len(faults)))
        for fault in faults:
            print("  - " + fault)
        sys.exit(1)
    print("ok (%s): %d pages listed once each; %d requests, none off the site's pages"
          % (args.scope, len(links), len(targets)))


if __name__ == "__main__":
    main()
