// The cookie jar: the cookies that responses set, kept under fixed bounds, and the Cookie
// request header they give. Replaces the HTTP client's own cookie engine, whose store has no
// bound and whose look-ups grow with the whole store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tovren {

// The attributes of one Set-Cookie field, read as RFC 6265 section 5.2 reads them: pieces
// separated by ";", attribute names in any letter case, spaces and tabs around names and
// values ignored, the last occurrence of an attribute winning. Unknown attributes (HttpOnly,
// SameSite, ...) are ignored.
struct CookieAttributes {
  // From a Path attribute whose value begins with "/"; otherwise "/" (the whole host), not the
  // request path's directory.
  std::string path = "/";
  // From a non-empty Domain attribute: lower case, one leading "." removed. "" when absent.
  std::string domain;
  bool secure = false;
  // Whether Max-Age or Expires gave an expiry. Max-Age wins over Expires whatever their
  // order. Max-Age is honoured only when it is an optional "-" followed by digits; Expires is
  // read by curl_getdate and ignored when that cannot read it.
  bool expires = false;
  // Seconds since 1970 when `expires`. A cookie already expired (Max-Age of 0 or below, an
  // Expires date at or before 1970) gets 1, so that 0 never stands for an expiry.
  std::time_t expiry = 0;
};

// Reads `attributes`, the part of a Set-Cookie field after the ";" that ends its value (or ""
// when there is none); Max-Age counts from `now`.
CookieAttributes ReadCookieAttributes(std::string_view attributes, std::time_t now);

// Whether `host` is an IP literal: a bracketed IPv6 address, or a name whose last label is all
// digits (every IPv4 form). IP literals never get or receive domain cookies.
bool IsIpLiteralHost(std::string_view host);

// Where a cookie from `host` (lower case, no port) with Domain attribute `domain` (as in
// CookieAttributes::domain) is stored.
struct CookieDomain {
  std::string domain;      // the domain the cookie is stored under
  bool host_only = false;  // sent to that exact host only, not to its subdomains
};
// The host itself (host-only) when `domain` is empty. A domain cookie when `domain` is the
// host or a domain it lies inside ("example.com" for "www.example.com", never "ample.com").
// nullopt, meaning the cookie is ignored, for a domain the host does not lie inside, or for a
// public suffix ("co.uk", "com.cn") other than the host itself (the public suffix list).
// For an IP literal host, and for a one-label domain such as "com" or "localhost", only the
// host itself is accepted, and the cookie is host-only.
std::optional<CookieDomain> CookieDomainFor(std::string_view host, std::string_view domain);

// A thread-safe cookie store: one mutex, held only inside these functions, which call nothing
// outside this class while holding it (the Set-Cookie fields are read before it is taken).
//
// A cookie is identified by name, domain and path. Bounds (RFC 6265 section 6.1):
// kMaxCookieBytes per cookie (a larger one is ignored), kMaxCookiesPerDomain per domain and
// kMaxCookies in all. A store that would exceed a bound first removes the expired cookies (of
// that domain, or of the whole jar), then the earliest created ones. Look-ups cost in
// proportion to the cookies stored under the host and its parent domains.
class CookieJar {
 public:
  static constexpr std::size_t kMaxCookieBytes = 4096;
  static constexpr std::size_t kMaxCookiesPerDomain = 50;
  static constexpr std::size_t kMaxCookies = 3000;
  // The longest Cookie header value handed out; cookies that would make it longer are left
  // out of that request (as the HTTP client's own engine did), since servers refuse longer
  // header lines.
  static constexpr std::size_t kMaxHeaderValueBytes = 8190;

  CookieJar() = default;
  CookieJar(const CookieJar&) = delete;
  CookieJar& operator=(const CookieJar&) = delete;

  // Stores the cookie of every "Set-Cookie:" line of `header_block` (the raw header block of
  // one response: status line and header lines ending in CRLF or LF; the field name in any
  // letter case, spaces or tabs allowed after the colon), received from `host` (lower-case
  // ASCII, no port; an IPv4 literal or a bracketed IPv6 literal allowed) over HTTPS when
  // `https`. Other lines are ignored. Per line (RFC 6265 section 5.2 and 5.3):
  //  - the field value (without surrounding spaces) may be at most kMaxCookieBytes long;
  //  - the name runs up to the first "=" of the part before the first ";", the value from
  //    behind that "=" to the ";", both without surrounding spaces and tabs; a line whose
  //    first part has no "=", an empty name, or a control character in the name or value
  //    makes the line ignored;
  //  - the attributes are read by ReadCookieAttributes, the domain placed by CookieDomainFor
  //    (a line whose domain is refused is ignored);
  //  - a Secure cookie received over plain HTTP is ignored;
  //  - a cookie whose expiry is at or before `now` removes the stored cookie with its name,
  //    domain and path and is not stored; otherwise it replaces that cookie, keeping the old
  //    one's creation order, or is stored as a new one.
  void StoreFromHeaderBlock(std::string_view host, bool https, std::string_view header_block,
                            std::time_t now);

  // The value of the Cookie header for a request to `host` (as in StoreFromHeaderBlock) and
  // `path` (the address's path; anything from a "?" or "#" on is ignored; "" counts as "/"),
  // over HTTPS when `https`: "name=value; name2=value2", "" when no cookie applies. Per RFC
  // 6265 section 5.4: a host-only cookie goes to its exact host only, a domain cookie to its
  // domain and the subdomains (never to an IP literal other than its own); the cookie's path
  // must be the request path, or a prefix of it that ends in "/" or is followed there by "/";
  // Secure cookies go over HTTPS only. Cookies expired at `now` are left out and removed.
  // Longer paths come first, then earlier created cookies. A cookie that would make the value
  // longer than kMaxHeaderValueBytes is left out; later (shorter) ones may still fit.
  std::string CookieHeaderValue(std::string_view host, std::string_view path, bool https,
                                std::time_t now);

  // Removes every cookie.
  void Clear();
  // How many cookies the jar holds (expired ones not yet removed included).
  std::size_t CookieCount() const;
  // How many cookies are stored under `domain` (a host for host-only cookies, the domain for
  // domain cookies; lower case, no leading dot).
  std::size_t CookieCountUnder(std::string_view domain) const;

 private:
  struct Cookie {
    std::string name;
    std::string value;
    std::string path;
    bool host_only = false;
    bool secure = false;
    std::time_t expiry = 0;     // 0: kept until the process ends
    std::uint64_t created = 0;  // creation order, unique in the jar
  };
  struct Parsed;

  // One Set-Cookie field value (what follows the colon) read into a cookie from `host`, or
  // nullopt when the field is ignored. Takes no lock.
  static std::optional<Parsed> ReadSetCookie(std::string_view host, bool https,
                                             std::string_view field, std::time_t now);
  void StoreLocked(Parsed&& cookie, std::time_t now);
  // Removes the cookie at `index` among those stored under `domain` (and the domain's entry
  // when it was the last one).
  void RemoveLocked(const std::string& domain, std::size_t index);
  void EvictFromDomainLocked(const std::string& domain, std::time_t now);
  void EvictFromJarLocked(std::time_t now);

  mutable std::mutex mutex_;
  // The cookies by the domain they are stored under.
  std::unordered_map<std::string, std::vector<Cookie>> by_domain_;
  // Every cookie's creation order, with its domain: the oldest first.
  std::map<std::uint64_t, std::string> by_creation_;
  // The cookies with an expiry, by (expiry, creation order): the first to expire first.
  std::set<std::pair<std::time_t, std::uint64_t>> by_expiry_;
  std::uint64_t next_created_ = 1;
};

// The process-wide jar every fetch shares. Made on first use; lives until the process ends.
CookieJar& ProcessCookieJar();

}  // namespace tovren
