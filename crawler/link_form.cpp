#include "crawler/link_form.h"

#include <idn2.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "fetch/curl_handles.h"
#include "fetch/gb18030_codec.h"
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

// Every byte that RFC 3986 allows in no path or query is encoded, so that an address is
// always a valid URI (and a valid <loc>): "[" and "]" stand only around an IP literal host.
bool NeverInUri(unsigned char b) {
  return b <= 0x20 || b == 0x7F || b >= 0x80 || b == '"' || b == '<' || b == '>' || b == '`' ||
         b == '{' || b == '}' || b == '[' || b == ']' || b == '|' || b == '^' || b == '\\';
}

bool PathNeedsEscape(unsigned char b) { return NeverInUri(b); }

// The query also encodes "'", as browsers do.
bool QueryNeedsEscape(unsigned char b) { return NeverInUri(b) || b == '\''; }

// Whether `host` (lower-case letters, digits, "-" and ".") is read by the URL parser as it
// stands: a name whose last label does not begin with a digit, or an IPv4 address in dotted
// decimal without leading zeros. Other numeric forms ("2130706433", "127.1", "0x7f.1") are
// IPv4 addresses the parser writes out in dotted decimal.
bool IsPlainHostName(std::string_view host) {
  const size_t last_dot = host.rfind('.');
  const std::string_view last = host.substr(last_dot == std::string_view::npos ? 0 : last_dot + 1);
  if (last.empty() || !(last[0] >= '0' && last[0] <= '9')) return true;
  int parts = 0;
  size_t start = 0;
  while (start <= host.size()) {
    const size_t end = std::min(host.find('.', start), host.size());
    const std::string_view part = host.substr(start, end - start);
    if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) return false;
    int value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return false;
    ++parts;
    start = end + 1;
  }
  return parts == 4;
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Whether the "%" at `i` of `t` begins an escape ("%" and two hex digits).
bool IsEscapeAt(std::string_view t, size_t i) {
  return i + 2 < t.size() && IsHexDigit(t[i + 1]) && IsHexDigit(t[i + 2]);
}

// Appends `part` to `out` with the bytes that `needs` names percent-encoded, and a "%" that
// begins no escape written as "%25".
template <typename Needs>
void AppendEscaped(std::string_view part, Needs needs, Text& out) {
  for (size_t i = 0; i < part.size(); ++i) {
    const unsigned char b = static_cast<unsigned char>(part[i]);
    if (needs(b) || (b == '%' && !IsEscapeAt(part, i))) {
      AppendEscape(b, out);
    } else {
      out += part[i];
    }
  }
}

// `t` with its GB18030 (and so GBK) characters turned into UTF-8; bytes that are no character
// stay.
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
    const int used = DecodeLocalChar(t.substr(i), cp, skip);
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
  AppendEscaped(path_bytes, PathNeedsEscape, out.path);
  AppendEscaped(query, QueryNeedsEscape, out.query);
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

std::string_view TrimUrlSpace(std::string_view t) {
  size_t first = 0;
  size_t last = t.size();
  while (first < last && static_cast<unsigned char>(t[first]) <= 0x20) ++first;
  while (last > first && static_cast<unsigned char>(t[last - 1]) <= 0x20) --last;
  return t.substr(first, last - first);
}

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
  if (!IsPlainHostName(a.substr(host_start, i - host_start))) return false;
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
    if (b == '%' && !IsEscapeAt(a, i)) return false;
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

namespace tovren {
namespace {

// A reference as a browser reads an http(s) link: tabs and line breaks inside are dropped,
// and a "\" before the query or fragment is a "/".
Text BrowserForm(std::string_view reference) {
  Text out;
  out.reserve(reference.size());
  bool in_query = false;
  for (char c : reference) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '?' || c == '#') in_query = true;
    out += c == '\\' && !in_query ? '/' : c;
  }
  return out;
}

}  // namespace

struct LinkResolver::Impl {
  Text base;
  LinkCharset charset = LinkCharset::kUtf8;
  CurlUrl base_url;  // null when the base cannot be parsed: then no relative link resolves
};

LinkResolver::LinkResolver(std::string_view base, LinkCharset charset)
    : impl_(std::make_unique<Impl>()) {
  impl_->base = Text(base);
  impl_->charset = charset;
  EnsureCurlGlobalInit();
  impl_->base_url.reset(curl_url());
  if (impl_->base_url &&
      curl_url_set(impl_->base_url.get(), CURLUPART_URL, impl_->base.c_str(), 0) != CURLUE_OK) {
    impl_->base_url.reset();
  }
}

LinkResolver::~LinkResolver() = default;

std::optional<Text> LinkResolver::Resolve(std::string_view written) const {
  Text reference = BrowserForm(written);
  reference.erase(std::min(reference.find('#'), reference.size()));
  switch (KindOfCandidate(reference)) {
    case CandidateKind::kOtherScheme:
      return std::nullopt;
    case CandidateKind::kAbsolute:
      return CanonicalAddress(std::move(reference), impl_->charset);
    case CandidateKind::kSchemeRelative: {
      Text absolute = TextBeginsWith(impl_->base, "https:", true) ? "https:" : "http:";
      absolute += reference;
      return CanonicalAddress(std::move(absolute), impl_->charset);
    }
    case CandidateKind::kRelative:
      break;
  }
  if (!impl_->base_url) return std::nullopt;
  // No path and no query: the page itself (RFC 3986, 5.2.2).
  if (reference.empty()) return impl_->base;

  // The reference made plain ASCII first (its characters as UTF-8 escapes), so the parser
  // takes it as it is.
  const size_t query_start = std::min(reference.find('?'), reference.size());
  const std::string_view path = std::string_view(reference).substr(0, query_start);
  const std::string_view query = std::string_view(reference).substr(query_start);
  Text escaped;
  escaped.reserve(reference.size() + 8);
  if (impl_->charset == LinkCharset::kGbk && HasNonAscii(path)) {
    AppendEscaped(GbkRunsToUtf8(path), PathNeedsEscape, escaped);
  } else {
    AppendEscaped(path, PathNeedsEscape, escaped);
  }
  AppendEscaped(query, QueryNeedsEscape, escaped);

  const CurlUrl url(curl_url_dup(impl_->base_url.get()));
  if (!url || curl_url_set(url.get(), CURLUPART_URL, escaped.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  const CurlString whole = UrlPart(url.get(), CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
  if (!whole) return std::nullopt;
  return CanonicalAddress(Text(whole.get()), LinkCharset::kUtf8);
}

}  // namespace tovren
