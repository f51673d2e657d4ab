/*
 * Decides which hosts and ports belong to a crawl's site and tests request addresses against it.
 * SiteOfRoot parses the root with ParseClientAddress and makes a kHost site for IP literals and
 * names without a registrable domain, else a kDomain site on that domain; HostOnSite and
 * PortOnSite compare a request's host and port with it. AddressOnSite reads plainly canonical text
 * directly and hands the rest to the parser and GatePasses.
 */
#include "crawler/site_gate.h"

#include "crawler/link_form.h"
#include "fetch/public_suffix.h"
#include "text/text.h"

namespace tovren {
namespace {

bool IsIpv4Literal(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    if (!(c >= '0' && c <= '9') && c != '.') return false;
  }
  return true;
}

// Letters, digits, "-", "_" and "." only: what a DNS name handed to the resolver may hold.
bool IsPlainName(std::string_view host) {
  if (host.empty()) return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
                    c == '.';
    if (!ok) return false;
  }
  return true;
}

// Only lower-case hex is accepted, which fits because both callers lower-case the host first.
bool IsIpv6Literal(std::string_view host) {
  if (host.size() < 3 || host.front() != '[' || host.back() != ']') return false;
  for (char c : host.substr(1, host.size() - 2)) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || c == ':' || c == '.';
    if (!ok) return false;
  }
  return true;
}

int DefaultPort(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

// A site port of 0 stands for each scheme's default, so on such a site an http request must use 80
// and an https one 443.
bool PortOnSite(const Site& site, std::string_view scheme, int port) {
  return site.port == 0 ? port == DefaultPort(scheme) : port == site.port;
}

}  // namespace

std::optional<Site> SiteOfRoot(std::string_view site_root) {
  const std::optional<ClientAddress> root = ParseClientAddress(site_root);
  if (!root || root->user_info || root->zone_id) return std::nullopt;
  Site site;
  std::string host = AsciiLower(root->host);
  // One final "." is trimmed so "example.com." and "example.com" match; the size check keeps a
  // lone "." as it is.
  if (host.size() > 1 && host.back() == '.') host.pop_back();
  if (IsIpv6Literal(host) || IsIpv4Literal(host)) {
    site.host = host;
  } else if (!IsPlainName(host)) {
    return std::nullopt;
  } else {
    const char* domain = psl_registrable_domain(PublicSuffixList(), host.c_str());
    // No registrable domain: a single label, or a public suffix typed as the site.
    if (domain != nullptr && host.find('.') != std::string::npos) {
      site.scope = Site::Scope::kDomain;
      site.host = domain;
    } else {
      site.host = host;
    }
  }
  if (root->explicit_port && root->port != DefaultPort(root->scheme)) site.port = root->port;
  return site;
}

bool HostOnSite(const Site& site, std::string_view written) {
  if (site.host.empty()) return false;
  std::string host = AsciiLower(written);
  if (host.size() > 1 && host.back() == '.') host.pop_back();
  if (!IsPlainName(host) && !IsIpv6Literal(host)) return false;
  if (host == site.host) return true;
  if (site.scope != Site::Scope::kDomain) return false;
  // A subdomain must end in "." plus the site host: for "example.com", "a.example.com" (13 > 12
  // characters) passes, while "evilexample.com" fails the "." check.
  return host.size() > site.host.size() + 1 &&
         host.compare(host.size() - site.host.size(), site.host.size(), site.host) == 0 &&
         host[host.size() - site.host.size() - 1] == '.';
}

bool GatePasses(const Site& site, const ClientAddress& address) {
  if (address.user_info || address.zone_id) return false;
  if (address.scheme != "http" && address.scheme != "https") return false;
  return PortOnSite(site, address.scheme, address.port) && HostOnSite(site, address.host);
}

bool AddressOnSite(const Site& site, std::string_view address) {
  if (IsPlainlyCanonical(address)) {
    // "http(s)://" host [":" port] "/" ..., the host of plain lower-case letters, digits,
    // "-" and ".", the port of digits without a leading zero: read as the parser reads it.
    const bool https = address[4] == 's';
    const std::string_view rest = address.substr(https ? 8 : 7);
    const std::string_view authority = rest.substr(0, rest.find('/'));
    const size_t colon = authority.find(':');
    int port = https ? 443 : 80;
    if (colon != std::string_view::npos) {
      port = 0;
      for (char c : authority.substr(colon + 1)) port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535) return false;
    return PortOnSite(site, https ? "https" : "http", port) &&
           HostOnSite(site, authority.substr(0, colon));
  }
  const std::optional<ClientAddress> parsed = ParseClientAddress(address);
  return parsed && GatePasses(site, *parsed);
}

}  // namespace tovren
