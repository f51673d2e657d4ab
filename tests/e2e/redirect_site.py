#!/usr/bin/env python3
"""A site whose home page redirects into a folder, for the end-to-end test run_redirect_home.sh.

make: writes DOCROOT/web/... (about seventy pages in nested folders). The server answers "/"
with a redirect to /web/index.html, and the pages link each other with relative links of
every ordinary form ("news.html", "sub/page.html", "./x.html", "../web/y.html",
"sub/../z.html", "sub/deeper/../../w.html", "/web/abs.html", "?lang=en", "guide/", queries),
a few absolute ones, and one link to a page that does not exist. Some pages are reachable only
through links whose ".." is not at their start ("scope/borrow/../lifetime/static_lifetime.html"
on /web/index.html names /web/scope/lifetime/static_lifetime.html).

check: works out the pages a crawl must list from the files on disk alone, resolving every
href="..." as a browser does (RFC 3986, urllib.parse.urljoin) against the address of the page
it is on, starting from /web/index.html, the home page's address after the redirect; then
checks the table the headless program printed, the server's access log (no 404 but for the
link that is broken on purpose) and the XML sitemap files (sitemap_locs.py). Exits 1 with a
list of faults.
"""

import argparse
import os
import posixpath
import random
import re
import sys
import urllib.parse

import check_result
import sitemap_locs

HOME_CONTENT = "web/index.html"  # where "/" redirects to
BROKEN = "web/missing.html"      # linked on purpose, never written

# Folders under the document root, and the pages each holds besides those named below.
FOLDERS = ["web", "web/news", "web/guide", "web/guide/ch1", "web/guide/ch2", "web/scope",
           "web/scope/borrow", "web/scope/lifetime", "web/scope/generics", "web/sub",
           "web/sub/deeper"]
PAGES_PER_FOLDER = 5

# The home page's own links: every ordinary form once, as a documentation site writes them.
HOME_LINKS = [
    ("news.html", "web/news.html"),
    ("sub/page.html", "web/sub/page.html"),
    ("./x.html", "web/x.html"),
    ("../web/y.html", "web/y.html"),
    ("sub/../z.html", "web/z.html"),
    ("sub/deeper/../../w.html", "web/w.html"),
    ("/web/abs.html", "web/abs.html"),
    ("scope/borrow/../lifetime/static_lifetime.html", "web/scope/lifetime/static_lifetime.html"),
    ("guide/", "web/guide/index.html"),
    ("news.html?page=2", "web/news.html"),
    ("?lang=en", HOME_CONTENT),
    ("missing.html", BROKEN),
    ("http://{authority}/web/scope/index.html", "web/scope/index.html"),
    ("//{authority}/web/sub/index.html", "web/sub/index.html"),
    ("index.html", HOME_CONTENT),
]
# Pages every link to which has a ".." past a first segment that is no "..": the page the home
# page links to so, and a few more.
MID_ONLY_NAMED = "web/scope/lifetime/static_lifetime.html"
MID_ONLY_COUNT = 8
MID_ONLY_FORMS = ("detour", "detour2", "mid")


def page_files():
    """Every page of the site, as paths below the document root."""
    pages = {HOME_CONTENT}
    pages.update(target for _, target in HOME_LINKS if target != BROKEN)
    for folder in FOLDERS:
        pages.add(folder + "/index.html")
        for i in range(1, PAGES_PER_FOLDER + 1):
            pages.add("%s/p%d.html" % (folder, i))
    return sorted(pages)


def link_forms(src, target, authority, rng):
    """{form: href} of the ways a page at `src` can link to `target` (paths below the root)."""
    folder = posixpath.dirname(src)
    rel = posixpath.relpath(target, folder)
    forms = {"plain": rel, "root": "/" + target,
             "updown": "../%s/%s" % (posixpath.basename(folder), rel),
             "detour": "%s/../%s" % (rng.choice(["sub", "tmp", "a"]), rel),
             "detour2": "sub/deeper/../../" + rel,
             "abs": "http://%s/%s" % (authority, target),
             "schemerel": "//%s/%s" % (authority, target)}
    if not rel.startswith(".."):
        forms["dot"] = "./" + rel
    parts = rel.split("/")
    if len(parts) >= 2 and parts[0] != "..":
        forms["mid"] = "/".join(parts[:1] + [rng.choice(["borrow", "old", "ch1"]), ".."] +
                                parts[1:])
    if posixpath.basename(target) == "index.html":
        short = rel[:-len("index.html")]
        if len(short) > 3:  # the crawler skips links of three bytes or fewer ("./", "../")
            forms["dir"] = short
    return forms


def make(docroot, authority, seed):
    rng = random.Random(seed)
    pages = page_files()
    links = {page: [] for page in pages}
    links[HOME_CONTENT] = [href.format(authority=authority) for href, _ in HOME_LINKS]
    named = {target for _, target in HOME_LINKS}
    others = [p for p in pages if p not in named]
    mid_only = set(rng.sample(others, MID_ONLY_COUNT)) | {MID_ONLY_NAMED}

    def add(src, target, extra):
        forms = link_forms(src, target, authority, rng)
        if target in mid_only:
            forms = {k: v for k, v in forms.items() if k in MID_ONLY_FORMS}
        href = forms[rng.choice(sorted(forms))]
        if extra and rng.random() < 0.08:
            href += "?ref=%d" % rng.randrange(3)
        links[src].append(href)

    # A spanning tree from the pages the home page names, so that every page is reachable,
    # then a few more links a page (some of them back up the tree).
    order = [p for p in others]
    rng.shuffle(order)
    reached = sorted(named - {BROKEN})
    for page in order:
        add(rng.choice(reached), page, False)
        reached.append(page)
    for src in pages:
        for target in rng.sample(pages, rng.randint(3, 6)):
            if target != src:
                add(src, target, True)

    for page in pages:
        path = os.path.join(docroot, page)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        body = ['<!DOCTYPE html>', '<html><head><meta charset="utf-8">',
                "<title>%s</title></head><body>" % title_of(page), "<ul>"]
        body += ['<li><a href="%s">%s</a></li>' % (href, href) for href in links[page]]
        body += ["</ul>", "</body></html>", ""]
        with open(path, "w", encoding="utf-8") as f:
            f.write("\n".join(body))
    print("%d pages, %d links (%d pages reachable only through a '..' past the first "
          "segment)" % (len(pages), sum(len(v) for v in links.values()), len(mid_only)))


def title_of(page):
    return "Page:" + page[:-len(".html")]


# --- check ---------------------------------------------------------------------------------

def file_of(docroot, url):
    """The file nginx serves for `url` (an address of the site), or None."""
    path = urllib.parse.unquote(urllib.parse.urlsplit(url).path)
    if path.endswith("/"):
        path += "index.html"
    file = os.path.join(docroot, path.lstrip("/"))
    return file if os.path.isfile(file) else None


def expected_pages(docroot, root, max_depth):
    """{address: title} of the pages a browser reaches from the home page's final address
    within `max_depth` links (None: any depth), the home page's final address included; and
    the set of addresses that answer 404."""
    start = root + "/" + HOME_CONTENT
    depth = {start: 0}
    queue = [start]
    found = {}
    broken = set()
    href = re.compile(r'href="([^"]*)"')
    while queue:
        page = queue.pop(0)
        file = file_of(docroot, page)
        if file is None:
            broken.add(page)
            continue
        with open(file, encoding="utf-8") as f:
            text = f.read()
        found[page] = re.search(r"<title>(.*?)</title>", text).group(1)
        if max_depth is not None and depth[page] >= max_depth:
            continue
        for h in href.findall(text):
            url = urllib.parse.urljoin(page, h)
            if not url.startswith(root + "/") or url in depth:
                continue
            depth[url] = depth[page] + 1
            queue.append(url)
    return found, broken


def check(args):
    faults = check_result.Faults(args.scope)
    root = args.root
    home = root + "/"
    start = root + "/" + HOME_CONTENT
    expected, broken = expected_pages(args.docroot, root, None if args.scope == "all" else 2)
    home_title = expected.pop(start)
    with open(args.table, encoding="utf-8") as f:
        text = f.read()
    faults.check(text.endswith("\n"), "stdout does not end with a line break")
    rows = []
    for i, line in enumerate(text.split("\n")[:-1]):
        fields = line.split("\t")
        if faults.check(len(fields) == 3, "row %d has %d fields: %r" % (i + 1, len(fields),
                                                                        line)):
            rows.append((fields[1], fields[2]))
    # The home page is listed under the typed address's home, with the title of the page
    # it redirects to.
    home_rows = [row for row in rows if row[0] == home]
    faults.check(home_rows == [(home, home_title)], "home page rows %r, expected one %r"
                 % (home_rows, (home, home_title)))
    links = [link for link, _ in rows if link != home]
    seen = set()
    faults.sample("listed more than once", {l for l in links if l in seen or seen.add(l)})
    # The home page's final address is the home page itself; a link to it may be listed
    # under that address, but only once.
    listed = set(links) - {start}
    faults.sample("expected but not listed", set(expected) - listed)
    faults.sample("listed but not expected", listed - set(expected))
    faults.sample("wrong titles", ["%s: %r, expected %r" % (l, t, expected[l])
                                   for l, t in rows if l in expected and expected[l] != t])

    request = re.compile(r'"GET (\S+) HTTP/1\.[01]" (\d{3}) ')
    with open(args.log, encoding="latin-1") as f:
        served = [request.search(line) for line in f]
    faults.check(all(served), "requests that are no GET: %d" % served.count(None))
    served = [(m.group(1), m.group(2)) for m in served if m]
    faults.check(("/", "301") in served, "the home page was not asked for at /")
    broken_paths = {urllib.parse.urlsplit(u).path for u in broken}
    faults.sample("404s for addresses no page links to (a link resolved wrongly)",
                  {t for t, code in served if code == "404" and t not in broken_paths})
    if args.scope == "all":
        faults.sample("links broken on purpose that were never asked for",
                      broken_paths - {t for t, _ in served})
    faults.sample("answers other than 200, 301 and 404", {"%s %s" % (t, c) for t, c in served
                                                          if c not in ("200", "301", "404")})

    locs = sitemap_locs.page_locs(sitemap_locs.read_xml_set(args.out, faults), root)
    sitemap_locs.compare_with_table(locs, [link for link, _ in rows], faults)
    if faults.items:
        print("FAIL (%s): %d faults" % (args.scope, len(faults.items)))
        for item in faults.items:
            print("  - " + item)
        sys.exit(1)
    print("ok (%s): the home page and %d pages below /web/ listed once each, as a browser "
          "resolves their links; %d requests, no 404 but %s; XML valid"
          % (args.scope, len(links), len(served), ", ".join(sorted(broken_paths))))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = ap.add_subparsers(dest="command", required=True)
    m = sub.add_parser("make")
    m.add_argument("--docroot", required=True)
    m.add_argument("--authority", required=True, help="host:port")
    m.add_argument("--seed", type=int, default=11)
    c = sub.add_parser("check")
    c.add_argument("--docroot", required=True)
    c.add_argument("--root", required=True, help="http://host:port")
    c.add_argument("--scope", required=True, choices=["second", "all"])
    c.add_argument("--table", required=True, help="the program's stdout")
    c.add_argument("--log", required=True, help="nginx's access log of this crawl")
    c.add_argument("--out", required=True, help="the folder given with --out")
    args = ap.parse_args()
    if args.command == "make":
        make(args.docroot, args.authority, args.seed)
    else:
        check(args)


if __name__ == "__main__":
    main()
