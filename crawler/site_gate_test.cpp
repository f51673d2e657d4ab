#include "crawler/site_gate.h"

#include <gtest/gtest.h>

#include "crawler/site_address.h"

namespace tovren {
namespace {

std::string Show(const std::optional<Site>& site) {
  if (!site) return "<none>";
  std::string out = site->scope == Site::Scope::kDomain ? "*." : "=";
  out += site->host;
  if (site->port != 0) out += ":" + std::to_string(site->port);
  return out;
}

// The typed address decides the site: a domain name its registrable domain (by the public
// suffix list), an IP literal or one-label name that host alone, and the port as typed.
TEST(SiteOfTyped, RegistrableDomainOrExactHostAndTheTypedPort) {
  struct Case {
    const char* typed;
    const char* want;
  } cases[] = {
      {"www.example.com.cn", "*.example.com.cn"},
      {"example.com.cn", "*.example.com.cn"},
      {"http://WWW.Example.COM/", "*.example.com"},
      {"https://www.example.com", "*.example.com"},
      {"www.example.com:8080", "*.example.com:8080"},
      {"www.example.com:80", "*.example.com"},
      {"https://www.example.com:443", "*.example.com"},
      {"https://www.example.com:80", "*.example.com:80"},
      {"a.b.c.example.co.uk", "*.example.co.uk"},
      {"www.site.localhost:19201", "*.site.localhost:19201"},
      {"www.l.localhost", "*.l.localhost"},
      {"127.0.0.1:19201", "=127.0.0.1:19201"},
      {"http://[::1]:19201", "=[::1]:19201"},
      {"[::1]", "=[::1]"},
      {"localhost:8080", "=localhost:8080"},
      {"intranet", "=intranet"},
      {"com.cn", "=com.cn"},  // a public suffix itself
      {"www.example.com:0", "<none>"},
      {"www.example.com:65536", "<none>"},
      {"www.example.com:99999", "<none>"},
      {"user@www.example.com", "<none>"},
      {"", "<none>"},
      {"   ", "<none>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Show(SiteOfTyped(c.typed)), c.want) << c.typed;
}

TEST(HostOnSite, SubdomainsOfTheDomainOnly) {
  const Site domain = *SiteOfTyped("www.example.com.cn");
  const Site ip = *SiteOfTyped("127.0.0.1:19201");
  struct Case {
    const Site& site;
    const char* host;
    bool want;
  } cases[] = {
      {domain, "example.com.cn", true},
      {domain, "www.example.com.cn", true},
      {domain, "a.b.example.com.cn", true},
      {domain, "WWW.EXAMPLE.COM.CN", true},
      {domain, "www.example.com.cn.", true},
      {domain, "example.com.cn.evil.org", false},
      {domain, "evilexample.com.cn", false},
      {domain, "example.com", false},
      {domain, "com.cn", false},
      {domain, "xn--exmple-cua.com.cn", false},
      {domain, "www.ex\xc3\xa4mple.com.cn", false},
      {domain, "www.example.com.cn%2f.evil", false},
      {domain, "", false},
      {ip, "127.0.0.1", true},
      {ip, "127.0.0.2", false},
      {ip, "0.0.0.0", false},
      {ip, "10.0.0.1", false},
      {ip, "127.0.0.10", false},
      {ip, "localhost", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HostOnSite(c.site, c.host), c.want) << Show(c.site) << " " << c.host;
  }
}

// The gate reads an address as the connection will, whatever way of writing it a page or a
// redirect chose.
TEST(GatePasses, ReadsTheAddressAsTheConnectionDoes) {
  const Site domain = *SiteOfTyped("www.site.test:19201");
  const Site plain = *SiteOfTyped("www.site.test");
  struct Case {
    const Site& site;
    const char* address;
    bool want;
  } cases[] = {
      {domain, "http://www.site.test:19201/a", true},
      {domain, "https://news.site.test:19201/a", true},
      {domain, "http://www.site.test/a", false},
      {domain, "http://www.site.test:19202/a", false},
      {domain, "http://www.site.test:019201/a", true},  // the same port, read as a number
      {domain, "http://www.site.test\\@evil.test:19201/", false},
      {domain, "http://www.site.test:19201@evil.test:19201/", false},
      {domain, "http://u:p@www.site.test:19201/", false},
      {domain, "http://evil.test:19201/#@www.site.test:19201", false},
      {domain, "http://evil.test:19201?@www.site.test:19201/", false},
      {domain, "http://www.site.test.evil.test:19201/", false},
      {domain, "http://wwwsite.test:19201/", false},
      {domain, "http://www%2esite.test:19201/", true},  // decoded by the parser
      {domain, "http://evil.test%2f.site.test:19201/", false},
      {domain, "ftp://www.site.test:19201/", false},
      {plain, "http://www.site.test/", true},
      {plain, "https://www.site.test/", true},
      {plain, "http://www.site.test:80/", true},
      {plain, "http://www.site.test:443/", false},
      {plain, "http://www.site.test:0/", false},
      {plain, "http://www.site.test:65536/", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AddressOnSite(c.site, c.address), c.want) << Show(c.site) << " " << c.address;
    const std::optional<ClientAddress> parsed = ParseClientAddress(c.address);
    EXPECT_EQ(parsed && GatePasses(c.site, *parsed), c.want) << c.address;
  }
}

}  // namespace
}  // namespace tovren
