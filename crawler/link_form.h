// The form of a link: which candidates are absolute, how a link is resolved against its page,
// and the canonical form in which the crawl records, fetches, lists and writes every
// address. Pure functions (and a resolver object that one thread uses at a time); safe to
// call from any thread.
#pragma once

#include <memory>
#include <optional>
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

// `t` without leading and trailing spaces and control bytes, as a browser reads an href:
// " https://other.org/" is an absolute link, not a relative one that starts with a space.
std::string_view TrimUrlSpace(std::string_view t);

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
//    encoded as they stand), and spaces, control bytes and " < > ` { } [ ] | ^ \ encoded
//    too (every byte RFC 3986 allows in no path);
//  - in the query, non-ASCII bytes, spaces, control bytes and the same marks, and ', encoded
//    as they stand;
//  - "%XX" already there is left as it is, a "%" not followed by two hex digits becomes
//    "%25"; a fragment is dropped. New escapes use upper-case hex.
// An address without "://" (nothing to fetch) is returned unchanged; one that the URL parser
// rejects gets only the percent-encoding steps.
Text CanonicalAddress(std::string_view address, LinkCharset charset);
// The same, taking over `address` when it is canonical already (no copy).
Text CanonicalAddress(Text&& address, LinkCharset charset);

// Links resolved against one page, as a browser resolves them (RFC 3986, section 5, through
// libcurl's URL API, the parser that also connects): `base` is the page's final address (after
// its redirects) in canonical form, `charset` that of the page's bytes.
class LinkResolver {
 public:
  LinkResolver(std::string_view base, LinkCharset charset);
  ~LinkResolver();
  LinkResolver(const LinkResolver&) = delete;
  LinkResolver& operator=(const LinkResolver&) = delete;

  // The canonical form of the http(s) address that `reference` (an href value as written,
  // surrounding spaces removed) leads to, or nullopt when it leads to no http(s) address.
  // Tabs and line breaks inside are dropped and "\" before the query is "/", as in a browser;
  // the fragment is dropped; an empty reference is the page itself. Above the root, ".."
  // stays at the root.
  std::optional<Text> Resolve(std::string_view reference) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Whether `address` is in canonical form on its face (lower-case http(s) scheme and plain
// host, no default port, a path and query with nothing to encode or resolve), so that
// CanonicalAddress returns it unchanged without parsing it.
bool IsPlainlyCanonical(std::string_view address);
// CanonicalAddress without that shortcut: every address goes through the URL parser.
Text CanonicalAddressByParsing(std::string_view address, LinkCharset charset);

}  // namespace tovren
