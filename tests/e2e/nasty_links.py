#!/usr/bin/env python3
"""Links that must still give valid sitemap XML, for the end-to-end test run_nasty_links.sh.

make: writes a small site whose pages link to addresses holding "[" and "]", a "%" not
followed by two hex digits, spaces, quotes, tabs, ">", "|", "^", "&amp;", raw UTF-8 and raw
GBK bytes (on a page that declares charset gbk), in the path and in the query, written
absolute, "/"-rooted and relative. Every target is a file of the site, stored under the name
the server finds for the address (the path percent-decoded).

check: the crawl lists exactly the addresses of the case table, each once, in canonical form,
with the title of its file; the server was asked for nothing else; every XML file validates
against the Sitemaps schemas; every <loc> is a URI as RFC 3986 writes it and names a page the
server answered with 200. Exits 1 with a list of faults.
"""

import argparse
import os
import re
import sys
import urllib.parse

import check_result
import sitemap_locs

# The pages that hold the links: address path, file, charset.
PAGES = {
    "home": ("/", "index.html", "utf-8"),
    "utf8": ("/nasty/utf8.html", "nasty/utf8.html", "utf-8"),
    "gbk": ("/nasty/gbk.html", "nasty/gbk.html", "gbk"),
}

# (page, link as written, the address it is listed under: path and query; None when the
# link rules skip it). The link is written in the page's charset; "{authority}" is the site's
# host and port.
CASES = [
    # Brackets and stray "%" in the path: nginx needs them escaped (it answers a raw
    # "%zz" with 400), and xmllint rejects them in a <loc>.
    ("home", "/p[1].html", "/p%5B1%5D.html"),
    ("home", "/u%zzbad.html", "/u%25zzbad.html"),
    ("home", "/p%.html", "/p%25.html"),
    ("home", "/q%4.html", "/q%254.html"),
    ("home", "http://{authority}/abs[2].html", "/abs%5B2%5D.html"),
    ("utf8", "r[1].html", "/nasty/r%5B1%5D.html"),
    ("utf8", "../top%.html", "/top%25.html"),
    ("utf8", "/v%zz/%.html", "/v%25zz/%25.html"),
    # ... and in the query.
    ("home", "/list.html?a[]=1&b[x]=2", "/list.html?a%5B%5D=1&b%5Bx%5D=2"),
    ("home", "/fifty.html?off=50%", "/fifty.html?off=50%25"),
    ("home", "/bad.html?x=%zz", "/bad.html?x=%25zz"),
    ("utf8", "?page[size]=10", "/nasty/utf8.html?page%5Bsize%5D=10"),
    ("utf8", "form.html?tags[]=a&amp;tags[]=b", "/nasty/form.html?tags%5B%5D=a&amp;tags%5B%5D=b"),
    # Escapes already there are kept: two spellings of one page, listed once.
    ("home", "/ok%5Bkept%5D.html", "/ok%5Bkept%5D.html"),
    ("utf8", "/ok[kept].html", "/ok%5Bkept%5D.html"),
    ("home", "/pct%25ok.html", "/pct%25ok.html"),
    # Characters RFC 3986 has no place for.
    ("home", "/a|b.html", "/a%7Cb.html"),
    ("home", "/caret^.html", "/caret%5E.html"),
    ("home", "/brace{.html", "/brace%7B.html"),
    ("home", "/gt>.html", "/gt%3E.html"),
    # Spaces, tabs and quotes.
    ("home", "/my page.html", "/my%20page.html"),
    # A tab or line break inside a link is dropped, as a browser drops it.
    ("home", "/tab\there.html", "/tabhere.html"),
    ("home", "/line\nbreak.html", "/linebreak.html"),
    ("home", "\t /lead-tab.html \t", "/lead-tab.html"),
    ("utf8", "sub dir/x y.html", "/nasty/sub%20dir/x%20y.html"),
    ("home", "/it's.html", "/it's.html"),
    ("home", "/search.html?q='x'&amp;n=1", "/search.html?q=%27x%27&amp;n=1"),
    # Non-ASCII: UTF-8 on a UTF-8 page, GBK on a GBK page (converted to UTF-8 in the path,
    # escaped as they stand in the query).
    ("home", "/中文.html", "/%E4%B8%AD%E6%96%87.html"),
    ("utf8", "./日本[2].html", "/nasty/%E6%97%A5%E6%9C%AC%5B2%5D.html"),
    ("gbk", "关于我们.html", "/nasty/%E5%85%B3%E4%BA%8E%E6%88%91%E4%BB%AC.html"),
    ("gbk", "/新闻[1].html", "/%E6%96%B0%E9%97%BB%5B1%5D.html"),
    ("gbk", "/g%.html?q=中", "/g%25.html?q=%D6%D0"),
    # Skipped by the link rules, though the files exist.
    ("home", "/lt<.html", None),
    ("home", "/a}b.html", None),
    ("utf8", "s[1].png", None),
    ("gbk", "/x[1].js?y=1", None),
]


def page_url(root, page):
    return root + PAGES[page][0]


def target_path(root, page, href):
    """The file path (decoded, bytes) a browser asks for with `href` on `page`, for the
    links the crawl skips."""
    url = urllib.parse.urljoin(page_url(root, page), href.strip())
    return urllib.parse.unquote_to_bytes(urllib.parse.urlsplit(url).path)


def file_of(path_and_query):
    """The file (bytes, below the document root) nginx serves for a canonical address."""
    path = path_and_query.split("?", 1)[0]
    return urllib.parse.unquote_to_bytes(path).lstrip(b"/")


def expected(root):
    """{address: title} the crawl lists: the home page, the two link pages, the cases."""
    want = {page_url(root, p): title_of(PAGES[p][1].encode()) for p in PAGES}
    want.update({root + e: title_of(file_of(e)) for _, _, e in CASES if e is not None})
    return want


def title_of(file):
    """The title of a file of the site (bytes, below the document root)."""
    if file == b"index.html":
        return "Nasty links"
    if file in {f.encode() for _, f, _ in PAGES.values()}:
        return "Page-" + file.decode().replace("/", "-")[:-len(".html")]
    return "File-%d" % (sorted(target_files()).index(file) + 1)


def target_files():
    """The files the cases link to, those of the link pages left out."""
    files = {file_of(e) for _, _, e in CASES if e is not None}
    files |= {target_path("http://h", p, h).lstrip(b"/") for p, h, e in CASES if e is None}
    return files - {f.encode() for _, f, _ in PAGES.values()}


def write(docroot, file, text, charset):
    path = os.path.join(docroot.encode(), file)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(text.encode(charset))


def make(docroot, authority):
    hrefs = {p: [] for p in PAGES}
    hrefs["home"] += ["/nasty/utf8.html", "nasty/gbk.html"]
    for page, href, _ in CASES:
        hrefs[page].append(href.replace("{authority}", authority))
    for page, (_, file, charset) in PAGES.items():
        title = title_of(file.encode())
        body = ['<!DOCTYPE html>', '<html><head><meta charset="%s">' % charset,
                "<title>%s</title></head><body>" % title]
        body += ['<p><a href="%s">link %d</a></p>' % (h, i) for i, h in enumerate(hrefs[page])]
        body += ["</body></html>", ""]
        write(docroot, file.encode(), "\n".join(body), charset)
    files = target_files()
    for file in sorted(files):
        write(docroot, file, '<html><head><meta charset="utf-8"><title>%s</title></head>'
              '<body>target</body></html>\n' % title_of(file), "utf-8")
    print("%d link cases on %d pages, %d target files" % (len(CASES), len(PAGES), len(files)))


def check(args):
    faults = check_result.Faults("nasty links")
    root = args.root
    want = expected(root)
    with open(args.table, encoding="utf-8") as f:
        text = f.read()
    faults.check(text.endswith("\n"), "stdout does not end with a line break")
    rows = []
    for i, line in enumerate(text.split("\n")[:-1]):
        fields = line.split("\t")
        if faults.check(len(fields) == 3, "row %d has %d fields: %r" % (i + 1, len(fields),
                                                                        line)):
            rows.append((fields[1], fields[2]))
    listed = {}
    for link, title in rows:
        faults.check(link not in listed, "listed more than once: " + link)
        listed[link] = title

    request = re.compile(r'"GET (\S+) HTTP/1\.[01]" (\d{3}) ')
    with open(args.log, encoding="latin-1") as f:
        lines = f.read().splitlines()
    served = {}
    for line in lines:
        m = request.search(line)
        if faults.check(m is not None, "unexpected request: " + line):
            served.setdefault(m.group(1), set()).add(m.group(2))

    # Case by case.
    for page, href, e in CASES:
        case = "%s link %r" % (page, href)
        if e is None:
            path = target_path(root, page, href)
            asked = [t for t in served if file_of(t) == path.lstrip(b"/")]
            faults.check(not asked, "%s is skipped by the link rules, yet asked for as %s"
                         % (case, asked))
            continue
        address = root + e
        if address not in listed:
            near = [l for l in listed if l not in want and file_of(l[len(root):]) == file_of(e)]
            faults.add("%s: expected %s, not listed%s" % (case, address, (", listed as %s"
                       % near) if near else ""))
        elif listed[address] != want[address]:
            faults.add("%s: title %r, expected %r" % (case, listed[address], want[address]))
        if "200" not in served.get(e, set()):
            faults.add("%s: %s not answered with 200 (answers: %s)"
                       % (case, e, sorted(served.get(e, ())) or "never asked for"))
    faults.sample("listed but no case expects it", set(listed) - set(want))
    faults.sample("asked for but no case expects it",
                  set(served) - {a[len(root):] for a in want})

    locs = sitemap_locs.read_xml_set(args.out, faults)
    faults.sample("<loc> values that are no RFC 3986 URI",
                  [repr(l) for l in locs if not sitemap_locs.is_uri(l)])
    pages = sitemap_locs.page_locs(locs, root)
    sitemap_locs.compare_with_table(pages, [link for link, _ in rows], faults)
    ok = {t.replace("&amp;", "&") for t, codes in served.items() if "200" in codes}
    faults.sample("<loc> values that name no page the server answered with 200",
                  [l for l in pages if not l.startswith(root + "/") or
                   l[len(root):] not in ok])

    if faults.items:
        print("FAIL (nasty links): %d faults" % len(faults.items))
        for item in faults.items:
            print("  - " + item)
        sys.exit(1)
    print("ok (nasty links): %d cases; %d pages listed, each once and canonical; every XML "
          "file valid, every <loc> a URI of a page served" % (len(CASES), len(rows)))


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    sub = ap.add_subparsers(dest="command", required=True)
    m = sub.add_parser("make")
    m.add_argument("--docroot", required=True)
    m.add_argument("--authority", required=True, help="host:port")
    c = sub.add_parser("check")
    c.add_argument("--root", required=True, help="http://host:port")
    c.add_argument("--table", required=True, help="the program's stdout")
    c.add_argument("--log", required=True, help="nginx's access log of this crawl")
    c.add_argument("--out", required=True, help="the folder given with --out")
    args = ap.parse_args()
    if args.command == "make":
        make(args.docroot, args.authority)
    else:
        check(args)


if __name__ == "__main__":
    main()
