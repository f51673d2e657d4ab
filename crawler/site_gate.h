// The site of a crawl and the gate that every request of the crawl passes.
//
// The typed address decides the site:
//  - a domain name makes it the name's registrable domain (by the public suffix list) and
//    every subdomain of it: typing "www.example.com.cn" gives "example.com.cn" and
//    "*.example.com.cn", but not "example.com.cn.evil.org", "evilexample.com.cn" or
//    "example.com";
//  - an IPv4 or IPv6 literal, a name of one label ("localhost", an intranet name) or a name
//    that is a public suffix itself makes it exactly that host;
//  - the port must be the typed one; when none was typed (or the scheme's default was), each
//    scheme's default port (80 for http, 443 for https).
// The gate reads a request's address with the parser the connection uses
// (ParseClientAddress) and lets it through only when its host and port belong to the site
// and it carries no user information. Pure functions; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "fetch/client_address.h"

namespace tovren {

struct Site {
  enum class Scope {
    kDomain,  // `host` is a registrable domain: it and its subdomains are the site
    kHost,    // `host` alone is the site
  };
  Scope scope = Scope::kHost;
  std::string host;  // lower-case ASCII (an IDNA name in its "xn--" form); IPv6 in brackets
  int port = 0;      // the typed port; 0: the default port of each scheme
};

// The site named by `site_root`, an http(s) address in canonical form (the typed address
// made into an address). nullopt when it names none: no host, a port outside 1-65535, user
// information, or text the URL parser refuses.
std::optional<Site> SiteOfRoot(std::string_view site_root);

// Whether `host` (as ParseClientAddress gives it, any letter case, one final "." allowed)
// belongs to the site. A host with characters no DNS name or IP literal has is never on it.
bool HostOnSite(const Site& site, std::string_view host);

// The gate: whether a request to `address` may be made.
bool GatePasses(const Site& site, const ClientAddress& address);

// The gate's answer for the text of an address: parsed as the connection will parse it.
// An address that is plainly canonical (link_form.h) is read without the parser, which
// reads it the same way.
bool AddressOnSite(const Site& site, std::string_view address);

}  // namespace tovren
