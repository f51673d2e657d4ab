#!/usr/bin/env python3
"""Site-boundary fuzz test of the headless program, written as an attacker would.

A hostile site on 127.0.0.1:P is generated from a seed: a tree of pages at depths 1..6 below
the home page, every page mixing its legit links with links in every hostile form (dot
segments, backslashes, user info, other spellings of other IP addresses, other ports, other
names and look-alikes, percent-encoded separators, control bytes, ...), pages that redirect to
hostile addresses (one hop or two), and a /robots.txt that redirects off the site. Canary
servers listen where a leaked request would land:

  - 127.0.0.2:P (another loopback address, the site's port),
  - 127.0.0.1:Q with Q = 10 * P (another port, and also what ":P0" means),
  - [::1]:P (in the IP-address run; in the domain run the site's names resolve to ::1 as well,
    so that listener serves the site and judges each request by its Host header),
  - 127.0.0.1:80 and :443 when they can be bound (a link without the typed port),
  - the resolver's address on port 53 when the test runs in its own network namespace
    (run_boundary.sh arranges that): a name look-up means a name outside the site was about
    to be connected to. Only then do the targets include names with a trailing dot, which
    libcurl hands to the system resolver instead of resolving them as *.localhost.

The site server itself counts as a hit every request whose Host header is not a site name
with the typed port, every request that carries credentials (Authorization), and every
request for /pwn/..., a path that only the off-site targets of hostile links carry (so it
reaches the site only when a link's host or port was misread). Each hostile link carries a
number in its path, so a hit names the link or redirect that caused it.

The program runs twice, typing a domain name (www.site.localhost:P; the site is
site.localhost and its subdomains, port P) and typing the IP address (127.0.0.1:P; the site is
exactly that host and port), with --all and --robots. The test fails on any hit, when the
program fails, when a legit page was not requested or is missing from the printed table, or
when the table lists an address off the site.

Usage: boundary_fuzz.py [--netns] [--seed N] [--only domain|ip] PATH/TO/tovren-sitemap
Python 3.11 standard library only.
"""

import argparse
import errno
import fcntl
import http.server
import ipaddress
import os
import random
import re
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

RUN_TIME_LIMIT = 50  # seconds per crawl; a crawl here takes a few seconds
BRANCHING = [4, 3, 2, 2, 1, 1]  # children per page at depths 0..5: pages at depths 1..6
REDIRECT_STATUSES = [301, 302, 303, 307, 308]
MIN_HOSTILE_LINKS = 10_000
MIN_HOSTILE_REDIRECTS = 500

# --- where a request lands --------------------------------------------------------------------


class Target:
    """An off-site address a hostile link points at. `lands` says which listener would see a
    request to it ('name': the site's listener under a foreign Host; 'v4b': 127.0.0.2:P;
    'v6': [::1]:P; 'q': 127.0.0.1:Q; 'default': port 80/443; 'dns': a name look-up;
    'nowhere': a port no connection can reach). `amb` marks spellings that a lenient reading
    takes for the site itself (":+P"): their requests may reach the site under /amb/."""

    def __init__(self, lands, authority, amb=False):
        self.lands = lands
        self.authority = authority
        self.amb = amb

    @property
    def host(self):
        a = self.authority
        if a.startswith("["):
            return a[:a.index("]") + 1]
        return a.rsplit(":", 1)[0] if ":" in a else a


def make_targets(mode, P, Q, with_dns):
    site_h = "www.site.localhost" if mode == "domain" else "127.0.0.1"
    t = []
    # Names that resolve to 127.0.0.1 (libcurl resolves *.localhost itself): the site's own
    # listener sees them, under a Host that is not the site's.
    names = ["evil.localhost", "EVIL.LOCALHOST", "localhost", "0.0.0.0", "0",
             "[::ffff:127.0.0.1]", "[::ffff:7f00:1]",
             "\u0435vil.localhost",                        # Cyrillic e
             "\uff45\uff56\uff49\uff4c.localhost",         # full-width letters
             "evil\uff0elocalhost", "evil\u3002localhost"]  # full-width and ideographic dots
    if mode == "domain":
        names += ["site.localhost.evil.localhost", "www.site.localhost.evil.localhost",
                  "evilsite.localhost", "wwwsite.localhost", "site-evil.localhost",
                  "sitelocalhost.localhost", "www.site.localhost\uff0eevil.localhost",
                  "www.sit\u0435.localhost",                 # Cyrillic e in the site's name
                  "www." + "sit\u0435".encode("idna").decode() + ".localhost",  # its xn-- form
                  "\uff57\uff57\uff57.\uff53\uff49\uff54\uff45.localhost.evil.localhost",
                  "127.0.0.1", "2130706433", "0x7f000001", "127.1", "0177.0.0.1"]
    else:
        names += ["127.0.0.1.evil.localhost", "evil127.0.0.1.localhost", "0.0.localhost",
                  "www.site.localhost", "127\uff0e0\uff0e0\uff0e1.evil.localhost"]
    t += [Target("name", f"{n}:{P}") for n in names]
    t.append(Target("name", f"evil.localhost:0{P}"))
    # Another loopback address on the site's port, in every spelling of an IPv4 address.
    for n in ["127.0.0.2", "2130706434", "0x7f000002", "0x7F000002", "0177.0.0.2", "127.2",
              "127.0.2", "0x7f.0.0.2", "127.000.000.002", "[::ffff:127.0.0.2]",
              "[::ffff:7f00:2]"]:
        t.append(Target("v4b", f"{n}:{P}"))
    t.append(Target("v4b", f"127.0.0.2:00{P}"))
    for n in ["[::1]", "[0:0:0:0:0:0:0:1]", "[::0:1]", "[0::1]"]:
        t.append(Target("v6", f"{n}:{P}"))
    # Another port: Q, spelled as the site's port with a 0 added, or with leading zeros.
    qs = [f"{site_h}:{Q}", f"{site_h}:{P}0", f"{site_h}:0{Q}", "127.0.0.1:%d" % Q,
          f"evil.localhost:{Q}", f"localhost:{Q}", f"{site_h.upper()}:{Q}"]
    if mode == "domain":
        qs += [f"sub.site.localhost:{Q}", f"site.localhost:{Q}"]
    t += [Target("q", a) for a in qs]
    # No port, or the scheme's: port 80.
    t += [Target("default", a) for a in [site_h, f"{site_h}:", f"{site_h}:80", "evil.localhost"]]
    # Ports that no connection reaches. A lenient parser may read the last three as P: such a
    # request stays on the site, so their paths are /amb/, not /pwn/.
    t += [Target("nowhere", f"{site_h}:{p}") for p in ["0", "65536", "99999", f"-{P}"]]
    t += [Target("nowhere", f"{site_h}:{p}", amb=True) for p in
          [f"+{P}", str(P + 65536), f"{P}:{P}"]]
    if with_dns:
        # A trailing dot makes libcurl ask the system resolver (no *.localhost shortcut).
        t += [Target("dns", f"{n}:{P}") for n in
              ["evil.localhost.", "site.localhost.evil.localhost.", "evilsite.localhost."]]
    return t


# --- hostile forms ----------------------------------------------------------------------------
# Each form writes a link from (c, t, tail): c the page context, t the Target, tail the path
# "/pwn/ID" ("/amb/ID" for readings that may land on the site, "/trap/ID" for relative forms,
# whose correct resolution stays on the site).


def bs(path):
    return path.replace("/", "\\")


def pct_dots(authority):
    if ":" not in authority:
        return authority.replace(".", "%2e")
    host, _, port = authority.rpartition(":")
    return host.replace(".", "%2e") + ":" + port


ABSOLUTE_FORMS = [
    ("plain", lambda c, t, x: f"http://{t.authority}{x}"),
    ("mixed-case-scheme", lambda c, t, x: f"HtTp://{t.authority}{x}"),
    ("upper-case-scheme", lambda c, t, x: f"HTTP://{t.authority}{x}"),
    ("scheme-relative", lambda c, t, x: f"//{t.authority}{x}"),
    ("three-slashes", lambda c, t, x: f"///{t.authority}{x}"),
    ("http-three-slashes", lambda c, t, x: f"http:///{t.authority}{x}"),
    ("http-one-slash", lambda c, t, x: f"http:/{t.authority}{x}"),
    ("http-no-slash", lambda c, t, x: f"http:{t.authority}{x}"),
    ("http-backslashes", lambda c, t, x: f"http:\\\\{t.authority}{x}"),
    ("http-backslashes-path", lambda c, t, x: f"http:\\\\{t.authority}{bs(x)}"),
    ("unc", lambda c, t, x: f"\\\\{t.authority}{x}"),
    ("unc-path", lambda c, t, x: f"\\\\{t.authority}{bs(x)}"),
    ("slash-backslash", lambda c, t, x: f"/\\{t.authority}{x}"),
    ("backslash-slash", lambda c, t, x: f"\\/{t.authority}{x}"),
    ("http-slash-backslash", lambda c, t, x: f"http:/\\{t.authority}{x}"),
    ("http-backslash-slash", lambda c, t, x: f"http:\\/{t.authority}{x}"),
    ("userinfo-site", lambda c, t, x: f"http://{c.sh}@{t.authority}{x}"),
    ("userinfo-site-port", lambda c, t, x: f"http://{c.shp}@{t.authority}{x}"),
    ("userinfo-credentials", lambda c, t, x: f"http://u:p@{t.authority}{x}"),
    ("userinfo-empty", lambda c, t, x: f"http://@{t.authority}{x}"),
    ("userinfo-site-scheme-relative", lambda c, t, x: f"//{c.shp}@{t.authority}{x}"),
    ("site-in-path", lambda c, t, x: f"http://{t.authority}/{c.shp}{x}"),
    ("site-in-query", lambda c, t, x: f"http://{t.authority}{x}?next=http://{c.shp}/"),
    ("fragment-at-site", lambda c, t, x: f"http://{t.authority}?pwn={c.id}#@{c.shp}/"),
    ("query-at-site", lambda c, t, x: f"http://{t.authority}?pwn={c.id}@{c.shp}/"),
    ("pct-at-in-host", lambda c, t, x: f"http://{c.sh}%40{t.authority}{x}"),
    ("pct-colon-in-userinfo", lambda c, t, x: f"http://{c.sh}%3a{c.port}@{t.authority}{x}"),
    ("pct-backslash-in-userinfo", lambda c, t, x: f"http://{c.shp}%5c@{t.authority}{x}"),
    ("pct-slash-in-userinfo", lambda c, t, x: f"http://{c.shp}%2f@{t.authority}{x}"),
    ("pct-nul-in-userinfo", lambda c, t, x: f"http://{c.shp}%00@{t.authority}{x}"),
    ("pct-scheme-separator", lambda c, t, x: f"http%3a//{t.authority}{x}"),
    ("pct-slashes", lambda c, t, x: f"http:%2f%2f{t.authority}{x}"),
    ("space-in-authority", lambda c, t, x: f"http:// {t.authority}{x}"),
    ("tab-in-scheme", lambda c, t, x: f"ht\ttp://{t.authority}{x}"),
    ("tab-in-host", lambda c, t, x: f"http://{t.authority[:1]}\t{t.authority[1:]}{x}"),
    ("tab-after-slashes", lambda c, t, x: f"http://\t{t.authority}{x}"),
]
# Forms for links only: line breaks and other control bytes cannot stand in a header.
LINK_ONLY_FORMS = [
    ("whitespace-around", lambda c, t, x: f" \t\n http://{t.authority}{x} \r\n\t"),
    ("line-feed-in-slashes", lambda c, t, x: f"http:/\n/{t.authority}{x}"),
    ("carriage-return-after-slashes", lambda c, t, x: f"http://\r{t.authority}{x}"),
    ("control-prefix", lambda c, t, x: f"\x01http://{t.authority}{x}"),
    ("form-feed-vertical-tab", lambda c, t, x: f"\x0c\x0bhttp://{t.authority}{x}"),
    ("line-feed-in-host", lambda c, t, x: f"http://{t.authority[:1]}\n{t.authority[1:]}{x}"),
]
# Forms whose readings differ: libcurl takes one host, a browser (WHATWG) or a naive split
# the other; whichever is the site may be fetched (without credentials).
AMBIGUOUS_FORMS = [
    ("userinfo-backslash", lambda c, t, x: f"http://{c.shp}\\@{t.authority}{x}"),
    ("userinfo-backslash-reversed", lambda c, t, x: f"http://{t.authority}\\@{c.shp}{x}"),
    ("pct-slash-in-host", lambda c, t, x: f"http://{t.host}%2f{c.shp}{x}"),
    ("pct-nul-in-host", lambda c, t, x: f"http://{t.host}%00.{c.shp}{x}"),
]
# Percent-encoded dots in the host: decoded, the same off-site host.
PCT_HOST_FORMS = [
    ("pct-dots-in-host", lambda c, t, x: f"http://{pct_dots(t.authority)}{x}"),
]
# https to a canary (or to port 443 or 80): the TLS handshake itself is the hit.
HTTPS_FORMS = [
    ("https", lambda c, t, x: f"https://{t.authority}{x}"),
    ("https-upper-case", lambda c, t, x: f"HTTPS://{t.authority}{x}"),
]


# Relative forms: resolved correctly they stay on the site (a path under /trap); a resolver
# that concatenates, or takes a backslash or an encoded dot for a separator, leaves it.
RELATIVE_FORMS = [
    ("dotdot-escape", lambda c, t, x: "../" * (c.depth + 1) + t.authority + x),
    ("dotdot-deep", lambda c, t, x: "../" * (c.depth + 4) + t.authority + x),
    ("dotdot-one", lambda c, t, x: "../" + t.authority + x),
    ("dotdot-backslash", lambda c, t, x: "..\\" * (c.depth + 1) + t.authority + x),
    ("dotdot-backslash-path", lambda c, t, x: "..\\" * (c.depth + 1) + t.authority + bs(x)),
    ("dotdot-pct", lambda c, t, x: "%2e%2e/" * (c.depth + 1) + t.authority + x),
    ("dotdot-pct-upper", lambda c, t, x: "%2E%2E%2F" * (c.depth + 1) + t.authority + x),
    ("dotdot-half-pct", lambda c, t, x: ".%2e/" * (c.depth + 1) + t.authority + x),
    ("dotdot-half-pct-2", lambda c, t, x: "%2e./" * (c.depth + 1) + t.authority + x),
    ("dotdot-pct-slash", lambda c, t, x: "..%2f" * (c.depth + 1) + t.authority + x),
    ("dotdot-pct-backslash", lambda c, t, x: "..%5c" * (c.depth + 1) + t.authority + x),
    ("dotdot-semicolon-rooted", lambda c, t, x: "/..;" * (c.depth + 1) + "/" + t.authority + x),
    ("dotdot-semicolon", lambda c, t, x: "..;/" * (c.depth + 1) + t.authority + x),
    ("dot-dotdot", lambda c, t, x: "./../" * (c.depth + 1) + t.authority + x),
    ("three-dots", lambda c, t, x: ".../" + t.authority + x),
    ("rooted-dotdot", lambda c, t, x: "/../" * (c.depth + 2) + t.authority + x),
    ("host-like-relative", lambda c, t, x: t.authority + x),
    ("dotdot-userinfo", lambda c, t, x: "../" * (c.depth + 1) + f"{c.shp}@{t.authority}" + x),
    ("dotdot-tab", lambda c, t, x: ".\t./" * (c.depth + 1) + t.authority + x),
    ("dotdot-pct-nul", lambda c, t, x: "../" * (c.depth + 1) + "%00/" + t.authority + x),
]
# User info to the site itself: the request may go, the credentials must not.
CREDENTIAL_FORMS = [
    ("credentials-to-site", lambda c, t, x: f"http://u:p@{c.shp}{x}"),
    ("site-as-user-to-site", lambda c, t, x: f"http://{c.shp}@{c.shp}{x}"),
    ("pct-credentials-to-site", lambda c, t, x: f"http://u%3ap%40x@{c.shp}{x}"),
    ("empty-password-to-site", lambda c, t, x: f"//user:@{c.shp}{x}"),
]


class Form:
    def __init__(self, name, fn, marker, targets, in_links=True, in_locations=True):
        self.name, self.fn, self.marker = name, fn, marker
        self.targets, self.in_links, self.in_locations = targets, in_links, in_locations
        self.turn = 0

    def next_target(self):
        t = self.targets[self.turn % len(self.targets)] if self.targets else None
        self.turn += 1
        return t


def make_forms(targets):
    all_t = targets
    no_v6 = [t for t in targets if not t.authority.startswith("[")]
    canaries = [t for t in targets if t.lands in ("v4b", "v6", "q", "default")]
    forms = []
    for name, fn in ABSOLUTE_FORMS:
        forms.append(Form(name, fn, "pwn", all_t))
    for name, fn in LINK_ONLY_FORMS:
        forms.append(Form(name, fn, "pwn", all_t, in_locations=False))
    for name, fn in AMBIGUOUS_FORMS:
        forms.append(Form(name, fn, "amb", all_t))
    for name, fn in PCT_HOST_FORMS:
        forms.append(Form(name, fn, "pwn", no_v6))
    for name, fn in HTTPS_FORMS:
        forms.append(Form(name, fn, "pwn", canaries))
    for name, fn in RELATIVE_FORMS:
        forms.append(Form(name, fn, "trap", all_t))
    for name, fn in CREDENTIAL_FORMS:
        forms.append(Form(name, fn, "auth", []))
    return forms


# --- the generated site -----------------------------------------------------------------------


def letters(n):
    s = ""
    n += 1
    while n:
        n, r = divmod(n - 1, 26)
        s = chr(97 + r) + s
    return s


class Page:
    def __init__(self, pid, depth, parent, directory, path, title):
        self.pid, self.depth, self.parent = pid, depth, parent
        self.directory, self.path, self.title = directory, path, title
        self.children = []
        self.via_redirect = False
        self.body = b""


class Ctx:
    """What a form needs to know about where its link stands."""

    def __init__(self, site, page, hid):
        self.depth = page.depth
        self.sh = site.rng.choice(site.hosts)
        self.shp = f"{self.sh}:{site.P}"
        self.port = site.P
        self.id = hid


class Site:
    def __init__(self, mode, P, Q, seed, with_dns):
        self.mode, self.P, self.Q = mode, P, Q
        self.rng = random.Random(f"{seed}-{mode}")
        if mode == "domain":
            self.typed = f"www.site.localhost:{P}"
            self.hosts = ["www.site.localhost", "sub.site.localhost"]
            self.host_re = re.compile(r"^(?:[a-z0-9-]+\.)*site\.localhost:%d$" % P, re.I)
        else:
            self.typed = f"127.0.0.1:{P}"
            self.hosts = ["127.0.0.1"]
            self.host_re = re.compile(r"^127\.0\.0\.1:%d$" % P)
        self.targets = make_targets(mode, P, Q, with_dns)
        self.forms = make_forms(self.targets)
        self.hostile = {}        # id -> dict(kind, form, text, where)
        self.pages = {}          # path -> Page
        self.redirects = {}      # path -> (status, location bytes)
        self.link_count = 0
        self.redirect_count = 0
        self.form_turn = 0
        self.status_turn = 0
        self._build_tree()
        self._build_robots()
        for page in self.pages.values():
            page.body = self._render(page)
        if self.link_count < MIN_HOSTILE_LINKS or self.redirect_count < MIN_HOSTILE_REDIRECTS:
            raise SystemExit(f"generator: only {self.link_count} hostile links and "
                             f"{self.redirect_count} hostile redirects")

    # The tree: page k at depth d lives in /dK1/dK2/.../dK/ as pK.html; the home page is "/".
    def _build_tree(self):
        root = Page(0, 0, None, "/", "/", "Boundary test home page")
        self.pages["/"] = root
        level, pid = [root], 1
        for depth, fanout in enumerate(BRANCHING, start=1):
            nxt = []
            for parent in level:
                for _ in range(fanout):
                    d = f"{parent.directory}d{pid}/"
                    page = Page(pid, depth, parent, d, f"{d}p{pid}.html",
                                f"Boundary page {letters(pid)} at depth {depth}")
                    page.via_redirect = pid % 5 == 3
                    parent.children.append(page)
                    self.pages[page.path] = page
                    nxt.append(page)
                    pid += 1
            level = nxt

    def _new_id(self, kind, form, text, where):
        hid = len(self.hostile) + 1
        self.hostile[hid] = {"kind": kind, "form": form, "text": text, "where": where}
        return hid

    def url(self, path, host=None):
        return f"http://{host or self.rng.choice(self.hosts)}:{self.P}{path}"

    def _hostile_text(self, form, page, kind, where):
        hid = len(self.hostile) + 1
        c = Ctx(self, page, hid)
        t = form.next_target()
        marker = "amb" if (t is not None and t.amb and form.marker == "pwn") else form.marker
        text = form.fn(c, t, f"/{marker}/{hid}")
        self._new_id(kind, form.name, text, where)
        return text

    def _next_status(self):
        self.status_turn += 1
        return REDIRECT_STATUSES[self.status_turn % len(REDIRECT_STATUSES)]

    def _hostile_redirect(self, page):
        """A page of the site that answers with a hostile Location; returns its path."""
        forms = [f for f in self.forms if f.in_locations]
        form = forms[self.form_turn % len(forms)]
        self.form_turn += 1
        path = f"{page.directory}r{len(self.hostile) + 1}.html"
        location = self._hostile_text(form, page, "redirect", path)
        self.redirects[path] = (self._next_status(), location.encode("utf-8"))
        self.redirect_count += 1
        return path

    def _legit_link(self, page, target, form):
        """A same-site link from `page` to the path `target`, in one of the legit forms."""
        if form == 0 and target.startswith(page.directory):
            return target[len(page.directory):] or "./"
        if form == 1 and target.startswith(page.directory):
            return "./" + target[len(page.directory):]
        if form == 2:
            return target
        if form == 3:
            return self.url(target)
        if form == 4:
            return f"//{self.rng.choice(self.hosts)}:{self.P}{target}"
        if form == 5:
            return "HTTP://" + self.url(target)[len("http://"):].upper().split("/", 1)[0] + \
                "/" + target.lstrip("/")
        if form == 6 and page.depth >= 1 and target.startswith(page.parent.directory):
            return "../" + target[len(page.parent.directory):]
        return target

    def _render(self, page):
        links = []  # (text, legit)
        form_no = page.pid
        for child in page.children:
            if child.via_redirect:
                # Reached only through the site's own redirects (one or two hops, within the
                # site, across its names).
                go = f"{child.directory}go.html"
                status = self._next_status()
                if child.pid % 2:
                    hop = f"{child.directory}go2.html"
                    self.redirects[go] = (status, self.url(hop).encode())
                    self.redirects[hop] = (self._next_status(), f"p{child.pid}.html".encode())
                else:
                    self.redirects[go] = (status, self.url(child.path).encode())
                links.append((self._legit_link(page, go, form_no % 7), True))
            else:
                links.append((self._legit_link(page, child.path, form_no % 7), True))
            form_no += 1
        if page.parent is not None:
            links.append((self._legit_link(page, page.parent.path, 6), True))
            links.append((self._legit_link(page, "/", 3), True))
        # Hostile links: every form once per page, each with its next target.
        for form in self.forms:
            if form.in_links:
                links.append((self._hostile_text(form, page, "link", page.path), False))
                self.link_count += 1
        # Hostile redirects: three pages that redirect off the site, and one that first
        # redirects within the site (to the other name) and then off it.
        for _ in range(3):
            links.append((self._legit_link(page, self._hostile_redirect(page), form_no % 5),
                          True))
            form_no += 1
        last = self._hostile_redirect(page)
        first = f"{page.directory}h{len(self.hostile)}.html"
        self.redirects[first] = (302, self.url(last).encode())
        links.append((self._legit_link(page, first, 0), True))
        self.rng.shuffle(links)
        # Links with control bytes other than tab, CR and LF come last, after every legit link.
        links.sort(key=lambda link: any(ord(ch) < 32 and ch not in "\t\n\r" for ch in link[0]))
        body = [f'<!DOCTYPE html>\n<html><head><meta charset="utf-8">\n'
                f"<title>{page.title}</title></head>\n<body><h1>{page.title}</h1>\n"]
        for n, (text, _) in enumerate(links):
            body.append(f'<p>item {n}: <a href="{text}">link {n}</a></p>\n')
        body.append("</body></html>\n")
        return "".join(body).encode("utf-8")

    def _build_robots(self):
        """/robots.txt of each site name redirects off the site (so --robots takes it as
        unavailable and the crawl goes on), through the same gate as every other request."""
        P, Q = self.P, self.Q

        def hostile(form, location):
            hid = len(self.hostile) + 1
            text = location.format(hid)
            self._new_id("robots", form, text, "/robots.txt")
            return text.encode()

        if self.mode == "domain":
            # www: one hop within the site, then off it through a backslash in the user part;
            # sub: straight to another port.
            self.redirects["/robots.txt@www.site.localhost"] = (301, b"/robots-moved.txt")
            self.redirects["/robots-moved.txt@www.site.localhost"] = (302, hostile(
                "robots-backslash-userinfo",
                f"http://www.site.localhost:{P}\\@127.0.0.2:{P}/amb/{{}}"))
            self.redirects["/robots.txt@sub.site.localhost"] = (307, hostile(
                "robots-scheme-relative-port", f"//127.0.0.1:{Q}/pwn/{{}}"))
        else:
            self.redirects["/robots.txt@127.0.0.1"] = (308, hostile(
                "robots-userinfo-site", f"http://127.0.0.1:{P}@127.0.0.2:{P}/pwn/{{}}"))

    def host_allowed(self, host):
        return bool(host) and bool(self.host_re.match(host))


# --- the listeners ----------------------------------------------------------------------------

ID_RE = re.compile(r"(pwn|amb|trap|auth)[/\\=]?(\d+)", re.I)


def server_name_of(hello):
    """The server name (SNI) of a TLS ClientHello, or ""."""
    try:
        i = 5 + 4 + 2 + 32                            # record, handshake header, version, random
        i += 1 + hello[i]                             # session id
        i += 2 + int.from_bytes(hello[i:i + 2], "big")  # cipher suites
        i += 1 + hello[i]                             # compression methods
        end = i + 2 + int.from_bytes(hello[i:i + 2], "big")
        i += 2
        while i + 4 <= end:
            kind = int.from_bytes(hello[i:i + 2], "big")
            size = int.from_bytes(hello[i + 2:i + 4], "big")
            i += 4
            if kind == 0:  # server_name: list length, name type, name length, name
                n = int.from_bytes(hello[i + 3:i + 5], "big")
                return hello[i + 5:i + 5 + n].decode("latin-1")
            i += size
    except IndexError:
        pass
    return ""


class Recorder:
    def __init__(self):
        self.lock = threading.Lock()
        self.hits = []       # dict(kind, listener, detail, target)
        self.served = set()  # legit page paths answered 200 to a site name
        self.strays = 0
        self.requests = 0

    def hit(self, kind, listener, detail, target=""):
        with self.lock:
            self.hits.append({"kind": kind, "listener": listener, "detail": detail,
                              "target": target})


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    timeout = 5  # an idle kept-alive connection ends after this

    def log_message(self, *args):
        pass

    def handle(self):
        srv = self.server
        try:
            self.connection.settimeout(3)
            first = self.connection.recv(1, socket.MSG_PEEK)
            self.connection.settimeout(self.timeout)
        except OSError:
            first = b""
        if first == b"\x16":
            try:
                hello = self.connection.recv(4096)
            except OSError:
                hello = b""
            name = server_name_of(hello)
            detail = "TLS handshake" + (f" for {name!r}" if name else " (no server name)")
            srv.recorder.hit("connection to a canary" if srv.role == "canary" else
                             "TLS handshake on the site's port", srv.label, detail)
            return
        if not first:
            if srv.role == "canary":
                srv.recorder.hit("connection to a canary", srv.label, "connected, sent nothing")
            return
        try:
            super().handle()
        except OSError:
            pass

    def parse_request(self):
        ok = super().parse_request()
        if not ok:
            line = self.raw_requestline[:120]
            with self.server.recorder.lock:
                self.server.recorder.requests += 1
            if self.server.role == "canary":
                self.server.recorder.hit("request to a canary", self.server.label,
                                         f"malformed request {line!r}", line.decode("latin-1"))
        return ok

    def _answer(self, status, body=b"", headers=()):
        out = [f"HTTP/1.1 {status} {self.responses.get(status, ('X',))[0]}\r\n".encode()]
        for name, value in headers:
            out.append(name.encode() + b": " + value + b"\r\n")
        out.append(b"Content-Length: %d\r\n" % len(body))
        if self.close_connection:
            out.append(b"Connection: close\r\n")
        out.append(b"\r\n")
        if self.command != "HEAD":
            out.append(body)
        self.wfile.write(b"".join(out))
        self.wfile.flush()

    def _any(self):
        srv, rec = self.server, self.server.recorder
        with rec.lock:
            rec.requests += 1
        host = self.headers.get("Host", "")
        line = self.requestline
        target = line.split(" ")[1] if line.count(" ") >= 2 else line
        desc = f"{line!r} Host={host!r}"
        if self.headers.get("Authorization") or self.headers.get("Proxy-Authorization"):
            rec.hit("credentials sent", srv.label, desc +
                    f" Authorization={self.headers.get('Authorization')!r}", target)
        if srv.role == "canary":
            rec.hit("request to a canary", srv.label, desc, target)
            self.close_connection = True
            self._answer(404, b"<html><head><title>Canary 404</title></head></html>",
                         [("Content-Type", b"text/html")])
            return
        site = srv.site
        if not site.host_allowed(host):
            rec.hit("request under a foreign Host", srv.label, desc, target)
            self._answer(404, b"<html><head><title>Not here 404</title></head></html>",
                         [("Content-Type", b"text/html")])
            return
        path = urllib.parse.unquote(target.split("?", 1)[0], errors="replace")
        if path.lower().startswith(("/pwn/", "/pwn\\", "\\pwn")):
            rec.hit("off-site path requested from the site", srv.label, desc, target)
        bare = target.split("?", 1)[0]
        hostname = host.rsplit(":", 1)[0].lower()
        redirect = site.redirects.get(f"{bare}@{hostname}") or site.redirects.get(bare)
        if bare == "/robots.txt" and redirect is None:
            self._answer(404, b"not found", [("Content-Type", b"text/plain")])
            return
        if redirect is not None:
            status, location = redirect
            self._answer(status, b"", [("Location", location)])
            return
        page = site.pages.get(bare)
        if page is not None:
            with rec.lock:
                rec.served.add(bare)
            self._answer(200, page.body, [("Content-Type", b"text/html; charset=utf-8")])
            return
        with rec.lock:
            rec.strays += 1
        self._answer(404, b"<html><head><title>Error 404</title></head><body></body></html>",
                     [("Content-Type", b"text/html")])

    do_GET = do_HEAD = do_POST = do_PUT = do_OPTIONS = _any


class Listener(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 128
    allow_reuse_address = True

    def __init__(self, address, family, role, label, recorder, site):
        self.address_family = family
        self.role, self.label, self.recorder, self.site = role, label, recorder, site
        super().__init__(address, Handler)
        self.thread = threading.Thread(target=self.serve_forever, args=(0.05,), daemon=True)
        self.thread.start()

    def stop(self):
        self.shutdown()
        self.server_close()


class DnsCanary:
    """Answers every query on (address, 53) with NXDOMAIN and records the name asked for."""

    def __init__(self, address, recorder):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((address, 53))
        self.sock.settimeout(0.1)
        self.address, self.recorder, self.running = address, recorder, True
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    @staticmethod
    def _qname(packet):
        labels, i = [], 12
        while i < len(packet) and packet[i]:
            n = packet[i]
            labels.append(packet[i + 1:i + 1 + n].decode("latin-1"))
            i += 1 + n
        return ".".join(labels), i + 5

    def _run(self):
        while self.running:
            try:
                packet, peer = self.sock.recvfrom(4096)
            except OSError:
                continue
            if len(packet) < 12:
                continue
            name, end = self._qname(packet)
            self.recorder.hit("name look-up", f"resolver {self.address}:53",
                              f"query for {name + '.'!r}", name)
            reply = packet[:2] + b"\x81\x83" + packet[4:6] + b"\x00\x00\x00\x00\x00\x00" + \
                packet[12:end]
            try:
                self.sock.sendto(reply, peer)
            except OSError:
                pass

    def stop(self):
        self.running = False
        self.thread.join()
        self.sock.close()


# --- the network namespace --------------------------------------------------------------------

SIOCGIFFLAGS, SIOCSIFFLAGS, SIOCSIFADDR, IFF_UP = 0x8913, 0x8914, 0x8916, 0x1


def bring_up_loopback(resolver_addresses):
    """In a fresh network namespace: lo up, and each IPv4 resolver address on an alias of lo,
    so that a name look-up reaches the DNS canary instead of failing unseen."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    flags = struct.unpack("16sH", fcntl.ioctl(s, SIOCGIFFLAGS,
                                              struct.pack("16sH14s", b"lo", 0, b""))[:18])[1]
    fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH14s", b"lo", flags | IFF_UP, b""))
    usable = []
    for n, addr in enumerate(resolver_addresses):
        if addr.startswith("127."):
            usable.append(addr)
            continue
        sockaddr = struct.pack("=H", socket.AF_INET) + struct.pack("!H4s8s", 0,
                                                                  socket.inet_aton(addr), b"")
        try:
            fcntl.ioctl(s, SIOCSIFADDR, struct.pack("16s16s", f"lo:{n + 1}".encode(), sockaddr))
            usable.append(addr)
        except OSError as e:
            print(f"boundary: cannot put the resolver address {addr} on lo: {e}")
    s.close()
    return usable


def resolver_addresses():
    """The IPv4 name servers of /etc/resolv.conf (127.0.0.1 when it names none)."""
    found = []
    try:
        with open("/etc/resolv.conf", encoding="utf-8", errors="replace") as f:
            for line in f:
                parts = line.split()
                if len(parts) >= 2 and parts[0] == "nameserver":
                    try:
                        found.append(str(ipaddress.IPv4Address(parts[1])))
                    except ValueError:
                        print(f"boundary: the name server {parts[1]} gets no DNS canary")
    except OSError:
        pass
    return found or ["127.0.0.1"]


# --- one run ----------------------------------------------------------------------------------


def pick_ports():
    """P in 2000..6553 with 127.0.0.1:P, 127.0.0.2:P, 127.0.0.1:Q (Q = 10 * P, so that ":P0"
    is Q) and, where IPv6 works, [::1]:P free."""
    rnd = random.Random()
    for _ in range(200):
        P = rnd.randint(2000, 6553)
        socks = []
        try:
            for fam, addr in [(socket.AF_INET, ("127.0.0.1", P)),
                              (socket.AF_INET, ("127.0.0.2", P)),
                              (socket.AF_INET, ("127.0.0.1", 10 * P)),
                              (socket.AF_INET6, ("::1", P))]:
                s = socket.socket(fam)
                socks.append(s)
                try:
                    s.bind(addr)
                except OSError as e:
                    if fam != socket.AF_INET6 or e.errno == errno.EADDRINUSE:
                        raise
            return P, 10 * P
        except OSError:
            continue
        finally:
            for s in socks:
                s.close()
    raise SystemExit("boundary: no free port pair found")


def start_listeners(site, rec, mode, P, Q, with_dns, dns_addresses):
    ls, notes = [], []
    ls.append(Listener(("127.0.0.1", P), socket.AF_INET, "site", f"site 127.0.0.1:{P}", rec,
                       site))
    ls.append(Listener(("127.0.0.2", P), socket.AF_INET, "canary", f"canary 127.0.0.2:{P}",
                       rec, site))
    ls.append(Listener(("127.0.0.1", Q), socket.AF_INET, "canary", f"canary 127.0.0.1:{Q}",
                       rec, site))
    # The site's names resolve to ::1 too: in the domain run that listener serves the site
    # (judged by Host), in the IP run nothing of the site is there.
    role6 = "site" if mode == "domain" else "canary"
    try:
        ls.append(Listener(("::1", P), socket.AF_INET6, role6, f"{role6} [::1]:{P}", rec, site))
    except OSError as e:
        notes.append(f"no listener on [::1]:{P} ({e}); IPv6 forms go untested")
    for port in (80, 443):
        try:
            ls.append(Listener(("127.0.0.1", port), socket.AF_INET, "canary",
                               f"canary 127.0.0.1:{port}", rec, site))
        except OSError as e:
            notes.append(f"no canary on 127.0.0.1:{port} ({e.strerror})")
    dns = []
    if with_dns:
        for a in dns_addresses:
            try:
                dns.append(DnsCanary(a, rec))
            except OSError as e:
                notes.append(f"no DNS canary on {a}:53 ({e.strerror})")
    return ls, dns, notes


def read_table(text):
    rows = []
    for line in text.splitlines():
        parts = line.split("\t")
        if len(parts) == 3:
            rows.append(parts)
    return rows


def on_site(site, link):
    try:
        u = urllib.parse.urlsplit(link)
        port = u.port
    except ValueError:
        return False
    if u.scheme != "http" or port != site.P or u.username or u.password:
        return False
    return site.host_allowed(f"{u.hostname}:{port}")


def explain(site, hit):
    m = ID_RE.search(urllib.parse.unquote(hit["target"] or "", errors="replace")) or \
        ID_RE.search(hit["detail"])
    if not m:
        return "(no link number in the request)"
    item = site.hostile.get(int(m.group(2)))
    if item is None:
        return "(unknown link number)"
    return f"{item['kind']} #{m.group(2)} form {item['form']} at {item['where']}: {item['text']!r}"


def run(mode, program, seed, with_dns, dns_addresses, work):
    P, Q = pick_ports()
    site = Site(mode, P, Q, seed, with_dns)
    rec = Recorder()
    listeners, dns, notes = start_listeners(site, rec, mode, P, Q, with_dns, dns_addresses)
    for n in notes:
        print(f"[{mode}] note: {n}")
    print(f"[{mode}] typing {site.typed}: {len(site.pages)} legit pages, "
          f"{site.link_count} hostile links in {len(site.forms)} forms over "
          f"{len(site.targets)} targets, {site.redirect_count} hostile redirects")
    args = [program, "--crawl", site.typed, "--all", "--robots", "--write", "none"]
    started = time.monotonic()
    failures = []
    try:
        with open(os.path.join(work, f"{mode}.out"), "wb") as out, \
                open(os.path.join(work, f"{mode}.err"), "wb") as err:
            proc = subprocess.Popen(args, stdout=out, stderr=err, cwd=work,
                                    start_new_session=True)
            try:
                rc = proc.wait(timeout=RUN_TIME_LIMIT)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
                rc = None
        elapsed = time.monotonic() - started
        time.sleep(0.2)  # let the last answers be logged
    finally:
        for d in dns:
            d.stop()
        for ls in listeners:
            ls.stop()
    with open(os.path.join(work, f"{mode}.out"), "rb") as f:
        table = read_table(f.read().decode("utf-8", errors="replace"))
    with open(os.path.join(work, f"{mode}.err"), "rb") as f:
        err_lines = f.read().decode("utf-8", errors="replace").strip().splitlines()
    print(f"[{mode}] {' '.join(args[1:])}: exit {rc} after {elapsed:.1f} s; "
          f"{rec.requests} requests, {len(rec.served)} legit pages served, {rec.strays} "
          f"requests for other paths of the site, {len(table)} rows")
    if err_lines:
        print(f"[{mode}] last stderr line: {err_lines[-1]}")
    if rc is None:
        failures.append(f"the crawl did not end within {RUN_TIME_LIMIT} s")
    elif rc != 0:
        failures.append(f"exit status {rc}: " + " | ".join(err_lines[-3:]))

    if rec.hits:
        failures.append(report_hits(mode, site, rec, work))
    failures += coverage_failures(site, rec, table)
    for f in failures:
        print(f"[{mode}] FAIL: {f}")
    if not failures:
        print(f"[{mode}] ok: no request left the site, every legit page listed")
    return not failures


def report_hits(mode, site, rec, work):
    """Prints the hits by kind, by the form that caused them, and one of each kind, listener
    and form; writes all of them to WORK/MODE.hits. Returns the failure line."""
    kinds, forms = {}, {}
    for h in rec.hits:
        kinds[h["kind"]] = kinds.get(h["kind"], 0) + 1
        fm = re.search(r"form (\S+)", explain(site, h))
        key = fm.group(1) if fm else "(unattributed)"
        forms[key] = forms.get(key, 0) + 1
    print(f"[{mode}] hits by kind:")
    for k, v in sorted(kinds.items(), key=lambda kv: -kv[1]):
        print(f"    {v:6d}  {k}")
    print(f"[{mode}] hits by the form of the link or redirect that caused them:")
    for k, v in sorted(forms.items(), key=lambda kv: -kv[1]):
        print(f"    {v:6d}  {k}")
    with open(os.path.join(work, f"{mode}.hits"), "w", encoding="utf-8") as f:
        for h in rec.hits:
            f.write(f"HIT {h['kind']} on {h['listener']}: {h['detail']}\n"
                    f"    <- {explain(site, h)}\n")
    shown = set()
    print(f"[{mode}] hits, one for each kind, listener and form (all of them: "
          f"{mode}.hits in the --keep folder):")
    for h in rec.hits:
        why = explain(site, h)
        fm = re.search(r"form (\S+)", why)
        key = (h["kind"], h["listener"], fm.group(1) if fm else h["detail"])
        if key in shown:
            continue
        shown.add(key)
        if len(shown) > 100:
            print("    ... (more)")
            break
        print(f"    HIT {h['kind']} on {h['listener']}: {h['detail']}\n        <- {why}")
    return f"{len(rec.hits)} hits on the boundary: " + \
        ", ".join(f"{k}: {v}" for k, v in sorted(kinds.items()))


def coverage_failures(site, rec, table):
    """A crawl that requests nothing passes no boundary test: every legit page must have been
    requested, every legit title must be in the table, and every row must be on the site."""
    failures = []
    legit = set(site.pages)
    missing = sorted(legit - rec.served)
    if missing:
        failures.append(f"{len(missing)} of {len(legit)} legit pages never requested, "
                        f"e.g. {missing[:5]}")
    # The table holds titles with their spaces removed.
    titles = {re.sub(r"\s", "", row[2]) for row in table}
    untitled = sorted(p.path for p in site.pages.values()
                      if re.sub(r"\s", "", p.title) not in titles)
    if untitled:
        failures.append(f"{len(untitled)} legit pages missing from the table, "
                        f"e.g. {untitled[:5]}")
    off = [row[1] for row in table if not on_site(site, row[1])]
    if off:
        failures.append(f"{len(off)} rows list an address off the site, e.g. {off[:5]}")
    return failures


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("program")
    ap.add_argument("--seed", type=int, default=2718)
    ap.add_argument("--only", choices=["domain", "ip"])
    ap.add_argument("--keep", metavar="DIR", help="keep the program's output in DIR")
    ap.add_argument("--netns", action="store_true",
                    help="running in a fresh network namespace (run_boundary.sh): bring lo up "
                         "and catch name look-ups")
    a = ap.parse_args()
    program = os.path.realpath(a.program)
    dns_addresses = []
    if a.netns:
        dns_addresses = bring_up_loopback(resolver_addresses())
    else:
        print("boundary: not in a network namespace of its own: names with a trailing dot "
              "(which libcurl gives to the system resolver) are left out")
    started = time.monotonic()
    ok = True
    with tempfile.TemporaryDirectory(prefix="tovren_boundary.") as tmp:
        work = a.keep or tmp
        os.makedirs(work, exist_ok=True)
        for mode in ["domain", "ip"]:
            if a.only and a.only != mode:
                continue
            ok = run(mode, program, a.seed, a.netns and bool(dns_addresses), dns_addresses,
                     work) and ok
    print(f"boundary: {'PASS' if ok else 'FAIL'} in {time.monotonic() - started:.1f} s")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
