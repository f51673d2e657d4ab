#include "crawler/link_form.h"

#include <idn2.h>

#include <cctype>
#include <memory>

#include "fetch/curl_handles.h"
#include "fetch/gbk_codec.h"
#include "fetch/page_decoding.h"
#include "fetch/unicode_units.h"

namespace tovren {
namespace {

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }

bool HasNonAscii(std::string_view t) {
  for (char c : t) {
    if (static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

void AppendEscape(unsigned char b, Text& out) {
  static const char kHex[] = "0123456789ABCDEF";
  out += '%';
  out += kHex[b >> 4];
  out += kHex[b & 15];
}

bool PathNeedsEscape(unsigned char b) {
  return b <= 0x20 || b == 0x7F || b >= 0x80 || b == '"' || b == '<' || b == '>' || b == '`' ||
         b == '{' || b == '}';
}

bool QueryNeedsEscape(unsigned char b) {
  return b <= 0x20 || b == 0x7F || b >= 0x80 || b == '"' || b == '<' || b == '>' || b == '\'';
}

// `t` with its GBK characters turned into UTF-8; bytes that are no GBK character stay.
Text GbkRunsToUtf8(std::string_view t) {
  Text out;
  out.reserve(t.size() + t.size() / 2);
  size_t i = 0;
  while (i < t.size()) {
    const unsigned char b = static_cast<unsigned char>(t[i]);
    if (b < 0x80) {
      out += t[i++];
      continue;
    }
    char32_t cp = 0;
    int skip = 1;
    const int used = DecodeGbkChar(t.substr(i), cp, skip);
    if (used > 0) {
      AppendUtf8(cp, out);
      i += static_cast<size_t>(used);
    } else {
      out += t[i++];
    }
  }
  return out;
}

// The escaping steps on their own: path and query percent-encoded, the fragment dropped.
// The part before the path (scheme and authority) is returned in `head`, untouched.
struct SplitAddress {
  std::string_view head;  // "scheme://authority"
  Text path;
  Text query;             // with its "?", or ""
};

SplitAddress EscapeParts(std::string_view address, LinkCharset charset) {
  SplitAddress out;
  const size_t scheme_end = address.find("://");
  const size_t authority = scheme_end == std::string_view::npos ? 0 : scheme_end + 3;
  size_t path_start = address.find_first_of("/?#\\", authority);
  if (path_start == std::string_view::npos) path_start = address.size();
  out.head = address.substr(0, path_start);
  std::string_view rest = address.substr(path_start);
  rest = rest.substr(0, rest.find('#'));
  const size_t query_start = rest.find('?');
  const std::string_view path = rest.substr(0, query_start);
  const std::string_view query =
      query_start == std::string_view::npos ? std::string_view() : rest.substr(query_start);

  const Text path_bytes = charset == LinkCharset::kGbk && HasNonAscii(path)
                              ? GbkRunsToUtf8(path)
                              : Text(path);
  for (char c : path_bytes) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (PathNeedsEscape(b)) {
      AppendEscape(b, out.path);
    } else {
      out.path += c;
    }
  }
  for (char c : query) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (QueryNeedsEscape(b)) {
      AppendEscape(b, out.query);
    } else {
      out.query += c;
    }
  }
  return out;
}

struct Idn2Free {
  void operator()(char* p) const { idn2_free(p); }
};

// A URL part that libcurl made, owned; null when libcurl gives none.
CurlString UrlPart(CURLU* url, CURLUPart part, unsigned int flags) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, flags) != CURLUE_OK) {
    curl_free(text);
    return nullptr;
  }
  return CurlString(text);
}

// The IDNA (punycode) form of a UTF-8 host name, lower case; "" when it has none. libidn2
// is called with UTF-8 directly: libcurl's own conversion reads the host in the process's
// locale, which is not UTF-8 everywhere.
Text IdnaHost(const char* utf8_host) {
  for (int flags : {IDN2_NONTRANSITIONAL, IDN2_TRANSITIONAL}) {
    char* ascii = nullptr;
    const int rc = idn2_to_ascii_8z(utf8_host, &ascii, flags);
    const std::unique_ptr<char, Idn2Free> owned(ascii);
    if (rc == IDN2_OK) return AsciiLower(owned.get());
  }
  return {};
}

}  // namespace

LinkCharset LinkCharsetOf(std::string_view body) {
  return PageTakenAsGbk(body) ? LinkCharset::kGbk : LinkCharset::kUtf8;
}

CandidateKind KindOfCandidate(std::string_view candidate) {
  if (TextBeginsWith(candidate, "http://", true) ||
      TextBeginsWith(candidate, "https://", true)) {
    return CandidateKind::kAbsolute;
  }
  if (candidate.substr(0, 2) == "//") return CandidateKind::kSchemeRelative;
  if (!candidate.empty() && IsAsciiLetter(candidate[0])) {
    for (size_t i = 1; i < candidate.size(); ++i) {
      const char c = candidate[i];
      if (c == ':') return CandidateKind::kOtherScheme;
      if (!IsAsciiLetter(c) && !IsAsciiDigit(c) && c != '+' && c != '-' && c != '.') break;
    }
  }
  return CandidateKind::kRelative;
}

Text RealHost(std::string_view address) {
  const size_t scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return {};
  std::string_view authority = address.substr(scheme_end + 3);
  authority = authority.substr(0, authority.find_first_of("/?#\\"));
  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority = authority.substr(at + 1);
  if (!authority.empty() && authority[0] == '[') {
    const size_t close = authority.find(']');
    return Text(authority.substr(0, close == std::string_view::npos ? close : close + 1));
  }
  return Text(authority.substr(0, authority.find(':')));
}

SiteBounds SiteBoundsOf(const Text& site_root, const Text& site_key) {
  SiteBounds site;
  site.key = site_key;
  site.host = AsciiLower(RealHost(CanonicalAddress(site_root, LinkCharset::kGbk)));
  if (HasNonAscii(site_key)) {
    // The IDNA form of the key's labels, as a host made of them comes out of the canonical
    // form (and out of redirects that libcurl resolves).
    const Text host = RealHost(CanonicalAddress("http://" + site_key + "/", LinkCharset::kGbk));
    if (!HasNonAscii(host)) site.ascii_key = host;
  }
  return site;
}

bool HostInSite(std::string_view host, const SiteBounds& site) {
  if (host.empty()) return false;
  if (site.key.empty()) {
    const Text lower = AsciiLower(host);
    if (lower == site.host) return true;
    const Text suffix = "." + site.host;
    return !site.host.empty() && lower.size() > suffix.size() &&
           lower.compare(lower.size() - suffix.size(), suffix.size(), suffix) == 0;
  }
  if (FindText(host, site.key, 1, true) != -1) return true;
  return !site.ascii_key.empty() && FindText(host, site.ascii_key, 1, true) != -1;
}

bool IsPlainlyCanonical(std::string_view a) {
  size_t i = 0;
  std::string_view default_port;
  if (a.substr(0, 7) == "http://") {
    i = 7;
    default_port = "80";
  } else if (a.substr(0, 8) == "https://") {
    i = 8;
    default_port = "443";
  } else {
    return false;
  }
  // Host: lower-case letters, digits, "-" and "." only, not empty.
  const size_t host_start = i;
  while (i < a.size() && ((a[i] >= 'a' && a[i] <= 'z') || IsAsciiDigit(a[i]) || a[i] == '-' ||
                          a[i] == '.')) {
    ++i;
  }
  if (i == host_start) return false;
  if (i < a.size() && a[i] == ':') {
    const size_t port_start = ++i;
    while (i < a.size() && IsAsciiDigit(a[i])) ++i;
    const std::string_view port = a.substr(port_start, i - port_start);
    if (port.empty() || port[0] == '0' || port.size() > 5 || port == default_port) return false;
  }
  if (i >= a.size() || a[i] != '/') return false;
  // Path and query: printable ASCII that needs no escape, "%" only before two hex digits, no
  // fragment, no backslash, no dot segment.
  bool in_query = false;
  for (; i < a.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(a[i]);
    if (b == '?') {
      if (i + 1 == a.size()) return false;  // the parser drops an empty query
      in_query = true;
    }
    if (b == '#' || b == '\\' || (in_query ? QueryNeedsEscape(b) : PathNeedsEscape(b))) {
      return false;
    }
    if (b == '%' && (i + 2 >= a.size() || !std::isxdigit(static_cast<unsigned char>(a[i + 1])) ||
                     !std::isxdigit(static_cast<unsigned char>(a[i + 2])))) {
      return false;
    }
    if (!in_query && b == '/' && i + 1 < a.size() && a[i + 1] == '.') {
      const std::string_view rest = a.substr(i + 1);
      for (std::string_view dots : {".", ".."}) {
        if (rest.substr(0, dots.size()) == dots &&
            (rest.size() == dots.size() || rest[dots.size()] == '/' || rest[dots.size()] == '?')) {
          return false;
        }
      }
    }
  }
  return true;
}

Text CanonicalAddress(std::string_view address, LinkCharset charset) {
  // Most links of a site are written canonically already; they need no parsing.
  if (IsPlainlyCanonical(address)) return Text(address);
  return CanonicalAddressByParsing(address, charset);
}

Text CanonicalAddress(Text&& address, LinkCharset charset) {
  if (IsPlainlyCanonical(address)) return std::move(address);
  return CanonicalAddressByParsing(address, charset);
}

Text CanonicalAddressByParsing(std::string_view address, LinkCharset charset) {
  if (address.find("://") == std::string_view::npos) return Text(address);
  const SplitAddress parts = EscapeParts(address, charset);
  Text escaped(parts.head);
  // The authority may hold raw non-ASCII bytes (an international host name): the URL parser
  // takes them as UTF-8.
  if (charset == LinkCharset::kGbk && HasNonAscii(escaped)) escaped = GbkRunsToUtf8(escaped);
  escaped += parts.path.empty() ? Text("/") : parts.path;
  escaped += parts.query;

  EnsureCurlGlobalInit();
  CurlUrl url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, escaped.c_str(), 0) != CURLUE_OK) {
    return escaped;
  }
  if (const CurlString host = UrlPart(url.get(), CURLUPART_HOST, 0)) {
    const Text ascii = HasNonAscii(host.get()) ? IdnaHost(host.get()) : AsciiLower(host.get());
    // A host with no IDNA form is left as it is; the fetch of it then fails on its own.
    if (!ascii.empty()) curl_url_set(url.get(), CURLUPART_HOST, ascii.c_str(), 0);
  }
  const CurlString whole = UrlPart(url.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
  return whole ? Text(whole.get()) : escaped;
}

}  // namespace tovren
