#!/usr/bin/env python3
"""Sites for the memory a large page costs: writes two document roots into OUT.
  OUT/two-big/  a home page linking to two pages of SIZE bytes of text each;
  OUT/link-home/ a home page of SIZE bytes made of same-site links (a thousand pages, linked
                 over and over) and those thousand small pages.
Used by bench/run.sh, which serves each with nginx and crawls it."""

import argparse
import os

FILLER = b"Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod. "


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def padded(head, unit, size, tail):
    body = bytearray(head)
    while len(body) + len(unit) + len(tail) <= size:
        body += unit
    body += tail
    return bytes(body)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--out", required=True)
    ap.add_argument("--size", type=int, default=32 * 1024 * 1024)
    args = ap.parse_args()
    two = os.path.join(args.out, "two-big")
    write(os.path.join(two, "index.html"),
          b'<html><head><title>Home of big pages</title></head><body>'
          b'<a href="/big1.html">one</a><a href="/big2.html">two</a></body></html>')
    for name in ("big1", "big2"):
        write(os.path.join(two, name + ".html"),
              padded(b"<html><head><title>A big page " + name.encode() + b"</title></head><body><p>",
                     FILLER, args.size, b"</p></body></html>"))
    links = os.path.join(args.out, "link-home")
    head = b"<html><head><title>Home made of links</title></head><body>"
    units = b"".join(b'<a href="/p%d.html">p%d</a>\n' % (i, i) for i in range(1000))
    write(os.path.join(links, "index.html"), padded(head, units, args.size, b"</body></html>"))
    for i in range(1000):
        write(os.path.join(links, "p%d.html" % i),
              b"<html><head><title>Small page %d</title></head><body>"
              b'<a href="/">home</a></body></html>' % i)


if __name__ == "__main__":
    main()
