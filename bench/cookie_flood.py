#!/usr/bin/env python3
"""The cookie flood: the CPU time a crawl costs on a site whose every page sets many new large
cookies, against the same site without cookies.

Serves two sites on 127.0.0.1 (free ports) from this process: a home page linking PAGES pages,
every page (the home page too) setting COOKIES new cookies of about BYTES bytes each with names
no other page uses; and the same pages without Set-Cookie. Crawls each with
`PROGRAM --crawl 127.0.0.1:PORT --all --write none --quiet` and measures the program's user +
system CPU time (getrusage of the children; the servers run in this process and are not
counted). Prints both times, their ratio, the pages each crawl listed and the largest Cookie
request header the flooded server received.

Exit status 0 (a measurement), unless --max-ratio is given: then 1 when the ratio is above it,
or when the flooded crawl listed fewer pages than the plain one."""

import argparse
import http.client
import http.server
import os
import resource
import subprocess
import sys
import threading
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# http.server refuses header lines above 64 KiB with 431; the flood must reach the page
# handler whatever the crawler sends, so that a large Cookie header shows in the numbers
# instead of cutting the crawl short.
http.client._MAXLINE = 1 << 22


def letters(n):
    """n written in the letters a-z: page titles carry no numbers, since a title such as
    "page 404" makes the crawler take the page for an error page and leave it out."""
    out = ""
    while True:
        out = chr(ord("a") + n % 26) + out
        n //= 26
        if n == 0:
            return out


class Site:
    """The pages, the Set-Cookie values of each and what the server saw."""

    def __init__(self, pages, cookies, cookie_bytes):
        self.pages = pages
        self.cookies = cookies
        self.cookie_bytes = cookie_bytes
        self.lock = threading.Lock()
        self.requests = 0
        self.max_cookie_header = 0

    def page(self, path):
        """(body, Set-Cookie values) for a path, or None for an unknown one."""
        if path == "/":
            number = 0
            links = "".join('<a href="/p/%d.html">page %d</a>\n' % (i, i)
                            for i in range(1, self.pages + 1))
            body = "<html><head><title>Cookie flood home</title></head><body>\n%s</body></html>" % links
        elif path.startswith("/p/") and path.endswith(".html") and path[3:-5].isdigit():
            number = int(path[3:-5])
            if not 1 <= number <= self.pages:
                return None
            body = ("<html><head><title>Flood page %s</title></head><body><p>A page of the "
                    "flood.</p><a href=\"/\">home</a></body></html>" % letters(number))
        else:
            return None
        values = []
        for i in range(self.cookies):
            name = "p%dc%d" % (number, i)
            head = "%s=%d.%d." % (name, number, i)
            values.append(head + "v" * max(1, self.cookie_bytes - len(head) - len("; Path=/"))
                          + "; Path=/")
        return body.encode(), values

    def seen(self, cookie_header):
        with self.lock:
            self.requests += 1
            self.max_cookie_header = max(self.max_cookie_header, len(cookie_header or ""))


def handler_for(site, set_cookies):
    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"
        # The header block and the body go out in separate writes; with Nagle's algorithm the
        # body would wait for the client's delayed acknowledgement on every page.
        disable_nagle_algorithm = True

        def do_GET(self):
            site.seen(self.headers.get("Cookie"))
            found = site.page(self.path.split("?", 1)[0])
            if found is None:
                body, values = b"not here", []
                self.send_response(404)
            else:
                body, values = found
                self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            if set_cookies:
                for v in values:
                    self.send_header("Set-Cookie", v)
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    return Handler


def serve(site, set_cookies):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler_for(site, set_cookies))
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def crawl(program, port):
    """(CPU seconds, wall seconds, result rows, exit status) of one crawl."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.monotonic()
    proc = subprocess.run([program, "--crawl", "127.0.0.1:%d" % port, "--all", "--write", "none",
                           "--quiet"], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    wall = time.monotonic() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    rows = sum(1 for line in proc.stdout.splitlines() if line.strip())
    if proc.returncode != 0:
        sys.stderr.write(proc.stderr.decode(errors="replace")[-2000:])
    return cpu, wall, rows, proc.returncode


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("program", nargs="?",
                    default=os.path.join(REPO, "build", "release", "tovren-sitemap"),
                    help="the program to measure (default: build/release/tovren-sitemap)")
    ap.add_argument("--pages", type=int, default=2000,
                    help="pages the home page links (default 2000: 2,001 pages with it)")
    ap.add_argument("--cookies", type=int, default=25, help="new cookies per page (25)")
    ap.add_argument("--bytes", type=int, default=3000, help="bytes per Set-Cookie value (3000)")
    ap.add_argument("--max-ratio", type=float,
                    help="exit 1 when the flooded crawl costs more than this times the plain one")
    args = ap.parse_args()
    if not os.access(args.program, os.X_OK):
        sys.exit("cookie_flood: no program at %s (build it, or give its path)" % args.program)

    results = {}
    for label, set_cookies in (("plain", False), ("flood", True)):
        site = Site(args.pages, args.cookies, args.bytes)
        server = serve(site, set_cookies)
        try:
            cpu, wall, rows, status = crawl(args.program, server.server_address[1])
        finally:
            server.shutdown()
            server.server_close()
        results[label] = (cpu, wall, rows, status, site)

    total = args.pages + 1
    print("cookie flood: %d pages, %d new cookies of %d bytes on each" %
          (total, args.cookies, args.bytes))
    for label, title in (("plain", "without cookies"), ("flood", "with the flood")):
        cpu, wall, rows, status, site = results[label]
        print("  %-16s CPU %8.2f s  wall %7.2f s  rows %5d/%d  requests %5d  largest Cookie "
              "header %6d B  exit %d" %
              (title, cpu, wall, rows, total, site.requests, site.max_cookie_header, status))
    plain_cpu, flood_cpu = results["plain"][0], results["flood"][0]
    ratio = flood_cpu / max(plain_cpu, 0.01)
    print("  ratio %.1f" % ratio)

    if args.max_ratio is not None:
        if ratio > args.max_ratio:
            print("cookie flood: ratio %.1f above %.1f" % (ratio, args.max_ratio))
            return 1
        if results["flood"][2] < results["plain"][2]:
            print("cookie flood: the flooded crawl listed fewer pages than the plain one")
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
