#!/usr/bin/env python3
"""A small static site whose pages a browser reaches in the ways the crawl's default rules
miss, for the end-to-end test of both modes: links in single quotes, in capitals, without
quotes, in an image map, only with a fragment ("lib.rs.html#L10", "index_toc.html#SEC_Contents"),
short relative links ("a/"), links against a <base>, a two-byte title, titles holding "404"
and "400", titles with spaces, markup escaped as text ("&lt;a href=...&gt;"), a file that is
not HTML, and a page whose <link rel="canonical"> names another address of the site.

  browser_site.py make --out DIR             writes DIR/site (the document root)
  browser_site.py check --mode MODE --root http://HOST:PORT --table T --report R
                                             checks a headless crawl (--all, --report) of it

What each mode must list, and why the rest is not listed, is written out below page by page,
not computed by a crawler of our own."""

import argparse
import csv
import os
import sys

HEAD = '<!DOCTYPE html>\n<html><head><meta charset="utf-8"><title>%s</title>%s</head><body>\n'

# path: (title, extra head, body)
PAGES = {
    "index.html": ("Browser site", "",
                   "<a href='single.html'>single</a>\n"
                   "<A HREF=\"upper.html\">upper</A>\n"
                   "<a href=unquoted.html>unquoted</a>\n"
                   "<p>Write &lt;a href=\"escaped.html\"&gt; to make a link.</p>\n"
                   "<a href=\"src/lib.rs.html#L10\">line 10</a>\n"
                   "<a href=\"manual/index_toc.html#SEC_Contents\">contents</a>\n"
                   "<a href=\"do.html\">DO</a>\n"
                   "<a href=\"errors.html\">errors</a>\n"
                   "<img src=\"map.png\" usemap=\"#m\"><map name=\"m\">"
                   "<area shape=\"rect\" coords=\"0,0,9,9\" href=\"area.html\"></map>\n"
                   "<a href=\"typing.html\">typing</a>\n"
                   "<a href=\"old.html\">old</a>\n"
                   "<a href=\"notes.txt\">notes</a>\n"
                   "<a href=\"docs/\">docs</a>\n"
                   "<a href=\"a/\">a</a>\n"),
    "single.html": ("Single quoted page", "", "<a href='deep.html#part'>deep</a>"),
    "deep.html": ("Deep page", "", ""),
    "upper.html": ("Upper case link", "", ""),
    "unquoted.html": ("Unquoted link", "", ""),
    "escaped.html": ("Escaped markup", "", ""),
    "src/lib.rs.html": ("lib.rs source", "", ""),
    "manual/index_toc.html": ("Table of contents", "", ""),
    "do.html": ("DO", "", ""),
    "errors.html": ("HTTP 404 and 400 explained", "", ""),
    "area.html": ("Image map target", "", ""),
    "typing.html": ("Objects for Type Hinting", "", ""),
    "old.html": ("Old address", '<link rel="canonical" href="/new.html">', ""),
    "new.html": ("New address", "", ""),
    "docs/index.html": ("Docs with base", '<base href="/guide/">', "<a href=\"chapter.html\">1</a>"),
    "guide/chapter.html": ("Chapter", "", ""),
    "a/index.html": ("Short link", "", ""),
}
FILES = {"notes.txt": "plain text, no page\n"}

# path as listed: title as listed, per mode. The home page is "/", a folder's page its folder.
LISTED = {
    "default": {
        "/": "Browser site",
        "/escaped.html": "Escapedmarkup",  # the escaped markup is cut like any href="
        "/area.html": "Imagemaptarget",
        "/typing.html": "ObjectsforTypeHinting",
        "/old.html": "Oldaddress",
        "/new.html": "Newaddress",  # the canonical link is one more href="
        "/docs/": "Docswithbase",
    },
    "complete": {
        "/": "Browser site",
        "/single.html": "Single quoted page",
        "/deep.html": "Deep page",
        "/upper.html": "Upper case link",
        "/unquoted.html": "Unquoted link",
        "/src/lib.rs.html": "lib.rs source",
        "/manual/index_toc.html": "Table of contents",
        "/do.html": "DO",
        "/errors.html": "HTTP 404 and 400 explained",
        "/area.html": "Image map target",
        "/typing.html": "Objects for Type Hinting",
        "/new.html": "New address",
        "/docs/": "Docs with base",
        "/guide/chapter.html": "Chapter",
        "/a/": "Short link",
    },
}
# path: report reason, for the addresses each mode reads and does not list.
NOT_LISTED = {
    "default": {"/do.html": "title short", "/errors.html": "title 404",
                "/notes.txt": "title short", "/docs/chapter.html": "http 404"},
    "complete": {"/old.html": "canonical", "/notes.txt": "not html"},
}
# Addresses a mode must never take in.
NEVER = {
    "default": ["/single.html", "/upper.html", "/unquoted.html", "/src/lib.rs.html",
                "/manual/index_toc.html", "/a/", "/guide/chapter.html"],
    "complete": ["/escaped.html", "/docs/chapter.html"],
}


def make(out):
    for path, (title, head, body) in PAGES.items():
        file = os.path.join(out, "site", path)
        os.makedirs(os.path.dirname(file), exist_ok=True)
        with open(file, "w", encoding="utf-8") as f:
            f.write(HEAD % (title, head) + body + "\n</body></html>\n")
    for path, text in FILES.items():
        with open(os.path.join(out, "site", path), "w", encoding="utf-8") as f:
            f.write(text)


def check(mode, root, table, report):
    faults = []
    with open(table, encoding="utf-8") as f:
        rows = [line.split("\t") for line in f.read().split("\n") if line]
    got = {fields[1]: fields[2] for fields in rows if len(fields) == 3}
    if len(got) != len(rows):
        faults.append("rows without three fields, or listed twice")
    want = {root + path: title for path, title in LISTED[mode].items()}
    for link in sorted(set(want) - set(got)):
        faults.append("not listed: %s" % link)
    for link in sorted(set(got) - set(want)):
        faults.append("listed but not expected: %s" % link)
    for link in sorted(set(got) & set(want)):
        if got[link] != want[link]:
            faults.append("%s: title %r, expected %r" % (link, got[link], want[link]))
    with open(report, encoding="utf-8", newline="") as f:
        lines = {row["address"]: row for row in csv.DictReader(f)}
    for path, reason in NOT_LISTED[mode].items():
        row = lines.get(root + path)
        if row is None:
            faults.append("not in the report: %s" % path)
        elif (row["listed"], row["reason"]) != ("no", reason):
            faults.append("%s: listed %s, reason %r; expected no, %r"
                          % (path, row["listed"], row["reason"], reason))
    for path in NEVER[mode]:
        if root + path in lines:
            faults.append("taken in, but no link leads there in this mode: %s" % path)
    if faults:
        print("FAIL (%s): %d faults" % (mode, len(faults)))
        for fault in faults:
            print("  - " + fault)
        sys.exit(1)
    print("ok (%s): %d pages listed with their titles, %d left out for the right reason"
          % (mode, len(got), len(NOT_LISTED[mode])))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = ap.add_subparsers(dest="command", required=True)
    m = sub.add_parser("make")
    m.add_argument("--out", required=True)
    c = sub.add_parser("check")
    c.add_argument("--mode", required=True, choices=["default", "complete"])
    c.add_argument("--root", required=True)
    c.add_argument("--table", required=True)
    c.add_argument("--report", required=True)
    args = ap.parse_args()
    if args.command == "make":
        make(args.out)
    else:
        check(args.mode, args.root, args.table, args.report)


if __name__ == "__main__":
    main()
