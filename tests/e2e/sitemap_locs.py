"""The XML sitemap set of a headless crawl, for the end-to-end checks: every file validated
with xmllint against the Sitemaps schemas in writers/testdata, the <loc> values read back,
and each <loc> checked to be a URI as RFC 3986 writes it."""

import os
import re
import xml.etree.ElementTree as ET
from collections import Counter

import check_result

# RFC 3986: an http(s) URI of a plain registered name or IPv4 host, an optional port, a path
# and a query of unreserved characters, sub-delims, ":", "@" ("/" and "?" in the query) and
# percent-escapes of two hex digits; no fragment (the crawl drops it).
_PCHAR = r"(?:[A-Za-z0-9\-._~!$&'()*+,;=:@]|%[0-9A-Fa-f]{2})"
URI = re.compile(r"https?://[A-Za-z0-9\-._~]+(?::[0-9]*)?" +
                 r"(?:/" + _PCHAR + r"*)*(?:\?(?:" + _PCHAR + r"|[/?])*)?")


def is_uri(text):
    return URI.fullmatch(text) is not None


def read_xml_set(out, faults):
    """Validates sitemap.xml, sitemap1.xml, ... and sitemap_index.xml in `out` and returns
    every <loc> of the urlset files in file order (chain entries included)."""
    locs = []
    k = 0
    while True:
        name = "sitemap.xml" if k == 0 else "sitemap%d.xml" % k
        path = os.path.join(out, name)
        if not os.path.isfile(path):
            break
        check_result.validate(path, check_result.SITEMAP_XSD, faults)
        try:
            urls = ET.parse(path).getroot().findall(check_result.SITEMAP_NS + "url")
            locs.extend(u.findtext(check_result.SITEMAP_NS + "loc") for u in urls)
        except ET.ParseError as e:
            faults.add("%s does not parse: %s" % (path, e))
        k += 1
    faults.check(k > 0, "no sitemap.xml in " + out)
    index = os.path.join(out, "sitemap_index.xml")
    if faults.check(os.path.isfile(index), "missing " + index):
        check_result.validate(index, check_result.SITEINDEX_XSD, faults)
    return locs


def page_locs(locs, root):
    """The <loc> values that name pages: without the entries chaining to the next file."""
    chain = re.compile(re.escape(root) + r"/sitemap/sitemap\d+\.xml")
    return [loc for loc in locs if not chain.fullmatch(loc)]


def compare_with_table(locs, links, faults):
    """The page <loc> values are the table's links (an "&amp;" a link holds is written as it
    stands, so it reads back as "&"), each as often as the table has it."""
    want = Counter(link.replace("&amp;", "&") for link in links if len(link) <= 2048)
    got = Counter(locs)
    faults.sample("in the table but not in the XML files", (want - got).keys())
    faults.sample("in the XML files but not in the table", (got - want).keys())
