// The form of a link: which candidates are absolute, the real host of an address and the
// site boundary, and the canonical form in which the crawl records, fetches, lists and writes
// every address. Pure functions; safe to call from any thread.
#pragma once

#include <string_view>

#include "text/text.h"

namespace tovren {

// How a link candidate is read.
enum class CandidateKind {
  kRelative,        // joined to the page (or the site root)
  kAbsolute,        // begins with "http://" or "https://", any letter case
  kSchemeRelative,  // begins with "//": absolute, with the scheme of the page it came from
  kOtherScheme,     // begins with another URI scheme ("file:", "tel:", "data:", ...): a letter,
                    // then letters, digits, "+", "-", ".", then ":" before any "/"
};
CandidateKind KindOfCandidate(std::string_view candidate);

// The host of an absolute address "scheme://authority...": the authority ends at the first
// "/", "?", "#" or "\"; the host is the authority without a user part (up to its last "@")
// and without a ":port" (an IPv6 literal keeps its brackets). "" when `address` holds no
// "://". Letter case as written.
Text RealHost(std::string_view address);

// The limits of a crawled site.
struct SiteBounds {
  Text key;        // SiteKey (GBK, as typed)
  Text ascii_key;  // SiteKey with non-ASCII labels in their IDNA form ("" when the same)
  Text host;       // the typed site's host, lower case (for an empty key)
};
// The bounds of the site whose root address is `site_root` and whose key is `site_key`.
SiteBounds SiteBoundsOf(const Text& site_root, const Text& site_key);

// Whether `host` belongs to the site: it holds the key (or its IDNA form), ASCII case ignored;
// with an empty key, it is the typed site's host or one of its subdomains (ends in "." + that
// host). An empty host never belongs.
bool HostInSite(std::string_view host, const SiteBounds& site);

// The character set the bytes of a link are read in: that of the page it came from.
enum class LinkCharset { kUtf8, kGbk };
// The links' character set of the page `body`: GBK when the page is taken as GBK by the
// charset rule of the page text decoding (PageTakenAsGbk), UTF-8 otherwise.
LinkCharset LinkCharsetOf(std::string_view body);

// The canonical form of an http(s) address, plain ASCII:
//  - scheme and host in lower case, a host with non-ASCII characters in its IDNA form, the
//    default port (":80" for http, ":443" for https) dropped, an empty path made "/";
//  - dot segments removed from the path (RFC 3986, 5.2.4);
//  - in the path, non-ASCII characters percent-encoded as their UTF-8 bytes (with kGbk, GBK
//    characters are converted to UTF-8 first; bytes that are no character of the charset are
//    encoded as they stand), and spaces, control bytes and " < > ` { } encoded too;
//  - in the query, non-ASCII bytes, spaces, control bytes and " < > ' encoded as they stand;
//  - "%XX" already there is left as it is; a fragment is dropped. New escapes use upper-case
//    hex.
// An address without "://" (nothing to fetch) is returned unchanged; one that the URL parser
// rejects gets only the percent-encoding steps.
Text CanonicalAddress(std::string_view address, LinkCharset charset);
// The same, taking over `address` when it is canonical already (no copy).
Text CanonicalAddress(Text&& address, LinkCharset charset);

// Whether `address` is in canonical form on its face (lower-case http(s) scheme and plain
// host, no default port, a path and query with nothing to encode or resolve), so that
// CanonicalAddress returns it unchanged without parsing it.
bool IsPlainlyCanonical(std::string_view address);
// CanonicalAddress without that shortcut: every address goes through the URL parser.
Text CanonicalAddressByParsing(std::string_view address, LinkCharset charset);

}  // namespace tovren
