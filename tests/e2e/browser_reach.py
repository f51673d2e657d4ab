#!/usr/bin/env python3
"""The pages a browser reaches on a static site, worked out from its files: a small crawler
that starts at the home page, reads each HTML file's <a href> and <area href> (and its <base
href>) with Python's HTML parser, resolves each link by RFC 3986 (urllib.parse.urljoin),
drops the fragment, keeps the addresses on the site's own host and port, and follows those
that name an HTML file (a folder's index.html for a path that ends in "/"), as nginx serves
them. Used as a module (reachable()) or run to print the addresses, one a line."""

import argparse
import os
import urllib.parse
from html.parser import HTMLParser


class _Links(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.links = []
        self.base = None

    def handle_starttag(self, tag, attrs):
        values = dict(attrs)
        href = values.get("href")
        if href is None:
            return
        if tag in ("a", "area"):
            self.links.append(href)
        elif tag == "base" and self.base is None:
            self.base = href


def html_file(docroot, address):
    """The file nginx answers `address` with, when it is an HTML page; else None."""
    path = urllib.parse.unquote(urllib.parse.urlsplit(address).path)
    file = os.path.join(docroot, path.lstrip("/"))
    if path.endswith("/"):
        file = os.path.join(file, "index.html")
    return file if file.endswith(".html") and os.path.isfile(file) else None


def reachable(docroot, root):
    """The set of page addresses reachable from `root` + "/" ("http://host:port")."""
    site = urllib.parse.urlsplit(root).netloc.lower()
    start = root + "/"
    seen = {start}
    todo = [start]
    pages = set()
    while todo:
        address = todo.pop()
        file = html_file(docroot, address)
        if file is None:
            continue
        pages.add(address)
        parser = _Links()
        with open(file, encoding="utf-8", errors="replace") as f:
            parser.feed(f.read())
        base = urllib.parse.urljoin(address, parser.base.strip()) if parser.base else address
        for href in parser.links:
            target = urllib.parse.urldefrag(urllib.parse.urljoin(base, href.strip()))[0]
            parts = urllib.parse.urlsplit(target)
            if parts.scheme != "http" or parts.netloc.lower() != site:
                continue
            if target not in seen:
                seen.add(target)
                todo.append(target)
    return pages


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--docroot", required=True)
    ap.add_argument("--root", required=True, help="http://host:port")
    args = ap.parse_args()
    for address in sorted(reachable(args.docroot, args.root)):
        print(address)


if __name__ == "__main__":
    main()
