// Cookie pass: Set-Cookie lines of a raw header block into cookie-store lines.
#include "fetch/cookie_pass.h"

#include "fetch/cookie_jar.h"

namespace tovren {
namespace {

constexpr char kSetCookie[] = "\nSet-Cookie: ";
constexpr int kSetCookieLength = 13;

Text TrimSpaces(const Text& t) {
  size_t b = 0;
  size_t e = t.size();
  while (b < e && (t[b] == ' ' || t[b] == '\t')) ++b;
  while (e > b && (t[e - 1] == ' ' || t[e - 1] == '\t')) --e;
  return t.substr(b, e - b);
}

bool HasLineBreakOrTab(const Text& t) {
  return t.find_first_of("\t\r\n") != Text::npos;
}

}  // namespace

std::vector<PassedCookie> CookiePass(const Bytes& headerBlock) {
  std::vector<PassedCookie> cookies;
  int from = 1;
  for (;;) {
    const int s = FindBytes(headerBlock, kSetCookie, from);
    if (s == -1) break;
    const int n = s + kSetCookieLength;
    const int e = FindBytes(headerBlock, "\r", n);
    if (e == -1) break;
    const Bytes line = headerBlock.substr(static_cast<size_t>(n - 1), static_cast<size_t>(e - n));
    const size_t q = line.find('=');
    if (q == Bytes::npos) break;
    cookies.push_back(PassedCookie{line.substr(0, q), line.substr(q + 1)});
    from = e;
  }
  return cookies;
}

Text CookieStoreLine(const Text& host, const PassedCookie& cookie, std::time_t now) {
  if (cookie.Name.empty() || HasLineBreakOrTab(cookie.Name) || HasLineBreakOrTab(cookie.Data) ||
      host.empty() || HasLineBreakOrTab(host)) {
    return {};
  }
  // The store keeps names and values without surrounding spaces, as the client's own
  // cookie engine does, so that both describe the same cookie.
  const Text name = TrimSpaces(cookie.Name);
  if (name.empty()) return {};
  const size_t semicolon = cookie.Data.find(';');
  const Text value = TrimSpaces(cookie.Data.substr(0, semicolon));
  const std::string_view attributes = semicolon == Text::npos
                                          ? std::string_view()
                                          : std::string_view(cookie.Data).substr(semicolon + 1);
  const CookieAttributes a = ReadCookieAttributes(attributes, now);
  // A host may set a cookie for itself or a domain it belongs to, never for another one.
  const std::optional<CookieDomain> where = CookieDomainFor(host, a.domain);
  if (!where) return {};
  const Text domain = where->host_only ? where->domain : "." + where->domain;
  return domain + "\t" + (where->host_only ? "FALSE" : "TRUE") + "\t" + a.path + "\t" +
         (a.secure ? "TRUE" : "FALSE") + "\t" + std::to_string(a.expires ? a.expiry : 0) + "\t" +
         name + "\t" + value;
}

}  // namespace tovren
