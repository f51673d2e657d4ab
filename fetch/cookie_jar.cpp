// The cookie jar: Set-Cookie fields read outside the lock, a store indexed by domain, and the
// bounds kept on every store.
#include "fetch/cookie_jar.h"

#include <curl/curl.h>

#include <algorithm>
#include <limits>

#include "fetch/public_suffix.h"
#include "text/text.h"

namespace tovren {
namespace {

constexpr std::string_view kSetCookieField = "set-cookie:";

std::string_view TrimSpaces(std::string_view t) {
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
  return t;
}

bool HasControlCharacter(std::string_view t) {
  // No early exit, so that the compiler can vectorise the loop: values of kilobytes are common.
  unsigned char found = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    const auto u = static_cast<unsigned char>(t[i]);
    found |= static_cast<unsigned char>((u < 0x20) | (u == 0x7f));
  }
  return found != 0;
}

// Calls `piece` with each piece of `t` between the bytes `separator`, byte by byte (header
// bytes are not text in any one charset).
template <typename F>
void ForEachPiece(std::string_view t, char separator, F&& piece) {
  for (size_t from = 0; from <= t.size();) {
    size_t to = t.find(separator, from);
    if (to == std::string_view::npos) to = t.size();
    piece(t.substr(from, to - from));
    from = to + 1;
  }
}

// Max-Age's value as RFC 6265 section 5.2.2 takes it: an optional "-" and at least one digit,
// nothing else. Large values saturate.
std::optional<long long> ReadMaxAge(std::string_view v) {
  const bool negative = !v.empty() && v.front() == '-';
  if (negative) v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  constexpr long long kMax = std::numeric_limits<long long>::max();
  long long n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n > (kMax - (c - '0')) / 10 ? kMax : n * 10 + (c - '0');
  }
  return negative ? -n : n;
}

// `now` plus `seconds` without overflowing time_t.
std::time_t Later(std::time_t now, long long seconds) {
  constexpr std::time_t kMax = std::numeric_limits<std::time_t>::max();
  return seconds > kMax - now ? kMax : now + static_cast<std::time_t>(seconds);
}

// Whether a cookie with `cookie_path` goes with a request for `request_path` (RFC 6265
// section 5.1.4).
bool PathMatches(std::string_view cookie_path, std::string_view request_path) {
  if (request_path.substr(0, cookie_path.size()) != cookie_path) return false;
  return request_path.size() == cookie_path.size() || cookie_path.back() == '/' ||
         request_path[cookie_path.size()] == '/';
}

bool Expired(std::time_t expiry, std::time_t now) { return expiry != 0 && expiry <= now; }

}  // namespace

CookieAttributes ReadCookieAttributes(std::string_view attributes, std::time_t now) {
  CookieAttributes a;
  bool have_max_age = false;
  if (attributes.empty()) return a;
  ForEachPiece(attributes, ';', [&](std::string_view piece) {
    const size_t eq = piece.find('=');
    const std::string name = AsciiLower(TrimSpaces(piece.substr(0, eq)));
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view() : TrimSpaces(piece.substr(eq + 1));
    if (name == "path") {
      a.path = !value.empty() && value.front() == '/' ? std::string(value) : "/";
    } else if (name == "domain" && !value.empty()) {
      a.domain = AsciiLower(value.front() == '.' ? value.substr(1) : value);
    } else if (name == "secure") {
      a.secure = true;
    } else if (name == "max-age") {
      if (const std::optional<long long> seconds = ReadMaxAge(value)) {
        have_max_age = true;
        a.expires = true;
        a.expiry = *seconds <= 0 ? 1 : Later(now, *seconds);
      }
    } else if (name == "expires" && !have_max_age) {
      const std::time_t when = curl_getdate(std::string(value).c_str(), nullptr);
      if (when != -1) {
        a.expires = true;
        a.expiry = when <= 0 ? 1 : when;
      }
    }
  });
  return a;
}

bool IsIpLiteralHost(std::string_view host) {
  if (!host.empty() && host.front() == '[') return true;
  const size_t dot = host.rfind('.');
  const std::string_view last = dot == std::string_view::npos ? host : host.substr(dot + 1);
  return !last.empty() &&
         std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<CookieDomain> CookieDomainFor(std::string_view host, std::string_view domain) {
  if (host.empty()) return std::nullopt;
  if (domain.empty()) return CookieDomain{std::string(host), true};
  if (IsIpLiteralHost(host) || domain.find('.') == std::string_view::npos) {
    if (domain != host) return std::nullopt;
    return CookieDomain{std::string(host), true};
  }
  const bool inside = host == domain || (host.size() > domain.size() &&
                                         host.substr(host.size() - domain.size()) == domain &&
                                         host[host.size() - domain.size() - 1] == '.');
  if (!inside) return std::nullopt;
  // No cookie for a public suffix ("co.uk", "com.cn") other than the host itself.
  if (host != domain && !psl_is_cookie_domain_acceptable(PublicSuffixList(), std::string(host).c_str(),
                                                         std::string(domain).c_str())) {
    return std::nullopt;
  }
  return CookieDomain{std::string(domain), false};
}

struct CookieJar::Parsed {
  std::string domain;
  Cookie cookie;
};

std::optional<CookieJar::Parsed> CookieJar::ReadSetCookie(std::string_view host, bool https,
                                                          std::string_view field, std::time_t now) {
  field = TrimSpaces(field);
  if (field.size() > kMaxCookieBytes) return std::nullopt;
  const size_t semicolon = field.find(';');
  const std::string_view pair = field.substr(0, semicolon);
  const size_t eq = pair.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const std::string_view name = TrimSpaces(pair.substr(0, eq));
  const std::string_view value = TrimSpaces(pair.substr(eq + 1));
  if (name.empty() || HasControlCharacter(name) || HasControlCharacter(value)) {
    return std::nullopt;
  }
  const CookieAttributes a = ReadCookieAttributes(
      semicolon == std::string_view::npos ? std::string_view() : field.substr(semicolon + 1), now);
  if (a.secure && !https) return std::nullopt;
  std::optional<CookieDomain> where = CookieDomainFor(host, a.domain);
  if (!where) return std::nullopt;
  Parsed p;
  p.domain = std::move(where->domain);
  p.cookie.name = std::string(name);
  p.cookie.value = std::string(value);
  p.cookie.path = a.path;
  p.cookie.host_only = where->host_only;
  p.cookie.secure = a.secure;
  p.cookie.expiry = a.expires ? a.expiry : 0;
  return p;
}

void CookieJar::StoreFromHeaderBlock(std::string_view host, bool https,
                                     std::string_view header_block, std::time_t now) {
  const std::string lower_host = AsciiLower(host);
  std::vector<Parsed> cookies;
  ForEachPiece(header_block, '\n', [&](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (TextBeginsWith(line, kSetCookieField, true)) {
      std::optional<Parsed> p =
          ReadSetCookie(lower_host, https, line.substr(kSetCookieField.size()), now);
      if (p) cookies.push_back(std::move(*p));
    }
  });
  if (cookies.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  for (Parsed& p : cookies) StoreLocked(std::move(p), now);
}

void CookieJar::StoreLocked(Parsed&& p, std::time_t now) {
  auto it = by_domain_.find(p.domain);
  if (it != by_domain_.end()) {
    std::vector<Cookie>& cookies = it->second;
    for (size_t i = 0; i < cookies.size(); ++i) {
      Cookie& old = cookies[i];
      if (old.name != p.cookie.name || old.path != p.cookie.path) continue;
      if (Expired(p.cookie.expiry, now)) {
        RemoveLocked(p.domain, i);
        return;
      }
      if (old.expiry != 0) by_expiry_.erase({old.expiry, old.created});
      p.cookie.created = old.created;
      old = std::move(p.cookie);
      if (old.expiry != 0) by_expiry_.insert({old.expiry, old.created});
      return;
    }
  }
  if (Expired(p.cookie.expiry, now)) return;
  if (it != by_domain_.end() && it->second.size() >= kMaxCookiesPerDomain) {
    EvictFromDomainLocked(p.domain, now);
  }
  p.cookie.created = next_created_++;
  if (p.cookie.expiry != 0) by_expiry_.insert({p.cookie.expiry, p.cookie.created});
  by_creation_.emplace(p.cookie.created, p.domain);
  by_domain_[p.domain].push_back(std::move(p.cookie));
  if (by_creation_.size() > kMaxCookies) EvictFromJarLocked(now);
}

void CookieJar::RemoveLocked(const std::string& domain, size_t index) {
  auto it = by_domain_.find(domain);
  std::vector<Cookie>& cookies = it->second;
  const Cookie& c = cookies[index];
  if (c.expiry != 0) by_expiry_.erase({c.expiry, c.created});
  by_creation_.erase(c.created);
  // The order within a domain does not matter (look-ups sort): the last one takes the place.
  if (index + 1 != cookies.size()) cookies[index] = std::move(cookies.back());
  cookies.pop_back();
  if (cookies.empty()) by_domain_.erase(it);
}

void CookieJar::EvictFromDomainLocked(const std::string& domain, std::time_t now) {
  // The domain is looked up again each round: RemoveLocked may erase its entry.
  for (;;) {
    auto it = by_domain_.find(domain);
    if (it == by_domain_.end()) return;
    const std::vector<Cookie>& cookies = it->second;
    size_t victim = cookies.size();
    for (size_t i = 0; i < cookies.size(); ++i) {
      if (Expired(cookies[i].expiry, now)) {
        victim = i;
        break;
      }
    }
    if (victim == cookies.size()) {
      if (cookies.size() < kMaxCookiesPerDomain) return;
      victim = 0;
      for (size_t i = 1; i < cookies.size(); ++i) {
        if (cookies[i].created < cookies[victim].created) victim = i;
      }
    }
    RemoveLocked(domain, victim);
  }
}

void CookieJar::EvictFromJarLocked(std::time_t now) {
  while (by_creation_.size() > kMaxCookies) {
    std::uint64_t created = by_creation_.begin()->first;
    if (!by_expiry_.empty() && Expired(by_expiry_.begin()->first, now)) {
      created = by_expiry_.begin()->second;
    }
    const std::string domain = by_creation_.at(created);
    const std::vector<Cookie>& cookies = by_domain_.at(domain);
    for (size_t i = 0; i < cookies.size(); ++i) {
      if (cookies[i].created == created) {
        RemoveLocked(domain, i);
        break;
      }
    }
  }
}

std::string CookieJar::CookieHeaderValue(std::string_view host, std::string_view path, bool https,
                                         std::time_t now) {
  const std::string lower_host = AsciiLower(host);
  std::string_view request_path = path.substr(0, path.find_first_of("?#"));
  if (request_path.empty() || request_path.front() != '/') request_path = "/";

  // The host itself, then (for a name) each domain it lies inside.
  std::vector<std::string_view> domains = {lower_host};
  if (!IsIpLiteralHost(lower_host)) {
    std::string_view rest = lower_host;
    for (size_t dot = rest.find('.'); dot != std::string_view::npos; dot = rest.find('.')) {
      rest.remove_prefix(dot + 1);
      if (!rest.empty()) domains.push_back(rest);
    }
  }

  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<const Cookie*> chosen;
  std::vector<std::pair<std::string, std::uint64_t>> expired;
  for (std::string_view domain : domains) {
    auto it = by_domain_.find(std::string(domain));
    if (it == by_domain_.end()) continue;
    for (const Cookie& c : it->second) {
      if (Expired(c.expiry, now)) {
        expired.emplace_back(it->first, c.created);
      } else if ((!c.host_only || domain == lower_host) && (https || !c.secure) &&
                 PathMatches(c.path, request_path)) {
        chosen.push_back(&c);
      }
    }
  }
  std::sort(chosen.begin(), chosen.end(), [](const Cookie* a, const Cookie* b) {
    if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
    return a->created < b->created;
  });
  std::string value;
  for (const Cookie* c : chosen) {
    const size_t add = (value.empty() ? 0 : 2) + c->name.size() + 1 + c->value.size();
    if (value.size() + add > kMaxHeaderValueBytes) continue;
    if (!value.empty()) value += "; ";
    value += c->name;
    value += '=';
    value += c->value;
  }
  // Removed only now: removing moves the cookies that `chosen` points at.
  for (const auto& [domain, created] : expired) {
    const std::vector<Cookie>& cookies = by_domain_.at(domain);
    for (size_t i = 0; i < cookies.size(); ++i) {
      if (cookies[i].created == created) {
        RemoveLocked(domain, i);
        break;
      }
    }
  }
  return value;
}

void CookieJar::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  by_domain_.clear();
  by_creation_.clear();
  by_expiry_.clear();
}

size_t CookieJar::CookieCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return by_creation_.size();
}

size_t CookieJar::CookieCountUnder(std::string_view domain) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = by_domain_.find(std::string(domain));
  return it == by_domain_.end() ? 0 : it->second.size();
}

CookieJar& ProcessCookieJar() {
  // Never destroyed: fetches on other threads may store cookies until the process ends.
  static CookieJar* const jar = new CookieJar;
  return *jar;
}

}  // namespace tovren
