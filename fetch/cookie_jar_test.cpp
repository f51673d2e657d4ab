// The cookie jar: reading Set-Cookie fields, which cookies a request gets and in what order,
// replacement and deletion, the bounds with their eviction order, and many threads at once.
#include "fetch/cookie_jar.h"

#include <atomic>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace tovren {
namespace {

// Tests the cookie jar only through its public functions. Table-driven cases check
// ReadCookieAttributes and CookieDomainFor on their own; the other tests fill jars through
// StoreFromHeaderBlock and read them back through CookieHeaderValue and the count functions. Every
// call gets an explicit `now`, mostly kNow, so expiry depends on the arguments and not on the
// clock, and passing a later `now` is how time passes. Each test makes its own jar, and the
// fixture's SetUp fills a fresh one for its test. The last test runs eight threads on one jar and
// checks the bounds once they have joined.
constexpr std::time_t kNow = 1700000000;
// The Expires form of kPastTime, in the format curl_getdate reads; it lies before kNow, so a
// cookie carrying it is already expired when stored.
constexpr char kPast[] = "Wed, 21 Oct 2015 07:28:00 GMT";  // 1445412480
constexpr std::time_t kPastTime = 1445412480;

// A response header block with one Set-Cookie line per field.
std::string Block(const std::vector<std::string>& fields) {
  // A status line and a non-cookie header come first, so StoreFromHeaderBlock has to skip lines;
  // the final empty line ends the block as in a real response.
  std::string block = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n";
  for (const std::string& f : fields) block += "Set-Cookie: " + f + "\r\n";
  return block + "\r\n";
}

// Each call is its own response and its own StoreFromHeaderBlock, so replacement and eviction run
// between fields; by default plain HTTP at kNow.
void Store(CookieJar& jar, const std::string& host, const std::string& field, bool https = false,
           std::time_t now = kNow) {
  jar.StoreFromHeaderBlock(host, https, Block({field}), now);
}

TEST(CookieAttributesTest, ReadsPathDomainSecureAndExpiry) {
  struct Case {
    const char* attributes;
    const char* path;
    const char* domain;
    bool secure;
    std::time_t expiry;  // 0: no expiry given
  } cases[] = {
      {"", "/", "", false, 0},
      {" Path=/a/b ; HttpOnly", "/a/b", "", false, 0},
      {"path=a/b", "/", "", false, 0},        // not beginning with "/"
      {"Path=/x; Path=", "/", "", false, 0},  // the last one wins, and empty means "/"
      {"Domain=.Example.COM", "/", "example.com", false, 0},
      {"domain=", "/", "", false, 0},
      {"SECURE", "/", "", true, 0},
      {"Max-Age=60", "/", "", false, kNow + 60},
      {"max-age=0", "/", "", false, 1},
      {"Max-Age=-5", "/", "", false, 1},
      {"Max-Age=6x", "/", "", false, 0},  // not a number: ignored
      {"Max-Age=", "/", "", false, 0},
      {"Max-Age=99999999999999999999999", "/", "", false, std::numeric_limits<std::time_t>::max()},
      {"Expires=Wed, 21 Oct 2015 07:28:00 GMT", "/", "", false, kPastTime},
      {"Expires=Thu, 01 Jan 1970 00:00:00 GMT", "/", "", false, 1},
      {"Expires=not a date", "/", "", false, 0},
      {"Max-Age=60; Expires=Wed, 21 Oct 2015 07:28:00 GMT", "/", "", false, kNow + 60},
      {"Expires=Wed, 21 Oct 2015 07:28:00 GMT; Max-Age=60", "/", "", false, kNow + 60},
      {"Max-Age=abc; Expires=Wed, 21 Oct 2015 07:28:00 GMT", "/", "", false, kPastTime},
  };
  // The 23-digit Max-Age expects the largest time_t, so an overflowing Max-Age is clamped, not
  // ignored or wrapped; the already-expired cases expect 1, never 0.
  for (const Case& c : cases) {
    const CookieAttributes a = ReadCookieAttributes(c.attributes, kNow);
    EXPECT_EQ(a.path, c.path) << c.attributes;
    EXPECT_EQ(a.domain, c.domain) << c.attributes;
    EXPECT_EQ(a.secure, c.secure) << c.attributes;
    // `expires` must be true exactly when the case gives an expiry, which is why the expired cases
    // use 1 and leave 0 to mean none.
    EXPECT_EQ(a.expires, c.expiry != 0) << c.attributes;
    if (c.expiry != 0) {
      EXPECT_EQ(a.expiry, c.expiry) << c.attributes;
    }
  }
}

TEST(CookieAttributesTest, DomainIsAcceptedOnlyForTheHostOrADomainItLiesInside) {
  struct Case {
    const char* host;
    const char* domain;
    const char* want;  // "domain (host-only|domain)", or "refused"
  } cases[] = {
      {"www.example.com", "", "www.example.com host-only"},
      {"www.example.com", "example.com", "example.com domain"},
      {"www.example.com", "www.example.com", "www.example.com domain"},
      {"a.b.example.com", "example.com", "example.com domain"},
      {"www.example.com", "ample.com", "refused"},
      {"www.example.com", "other.com", "refused"},
      {"example.com", "www.example.com", "refused"},
      {"www.example.com", "com", "refused"},
      {"app.localhost", "localhost", "refused"},
      {"localhost", "localhost", "localhost host-only"},
      {"127.0.0.1", "127.0.0.1", "127.0.0.1 host-only"},
      {"127.0.0.1", "0.0.1", "refused"},
      {"10.1.2.3", "", "10.1.2.3 host-only"},
      {"[::1]", "[::1]", "[::1] host-only"},
      {"[::1]", "1]", "refused"},
  };
  // A domain equal to an ordinary host gives a domain cookie, but for an IP literal or a one-label
  // name the same input gives host-only; the result becomes one string so a mismatch shows domain
  // and kind together.
  for (const Case& c : cases) {
    const std::optional<CookieDomain> d = CookieDomainFor(c.host, c.domain);
    const std::string got =
        d ? d->domain + (d->host_only ? " host-only" : " domain") : std::string("refused");
    EXPECT_EQ(got, c.want) << c.host << " / " << c.domain;
  }
}

// A jar holding cookies of a few hosts, for the matching table.
class CookieMatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    jar.StoreFromHeaderBlock(
        "www.example.com", true,
        Block({"host=1", "dom=2; Domain=example.com", "sec=3; Secure", "pa=4; Path=/a",
               "pas=5; Path=/a/", "deep=6; Path=/a/b/c", "other=7; Domain=other.com"}),
        kNow);
    jar.StoreFromHeaderBlock("127.0.0.1", false,
                             Block({"ip=8", "ipdom=9; Domain=127.0.0.1", "part=10; Domain=0.0.1"}),
                             kNow);
    jar.StoreFromHeaderBlock("[::1]", false, Block({"v6=11"}), kNow);
  }
  CookieJar jar;
};

// Expected values are in the jar's order: longest path first, then creation order, so host=1 comes
// before dom=2 because it was stored first.
TEST_F(CookieMatchTest, SendsTheCookiesOfHostDomainPathAndScheme) {
  struct Case {
    const char* host;
    const char* path;
    bool https;
    const char* want;
  } cases[] = {
      {"www.example.com", "/", false, "host=1; dom=2"},
      {"www.example.com", "/", true, "host=1; dom=2; sec=3"},
      {"www.example.com", "", false, "host=1; dom=2"},
      {"www.example.com", "/x?y#z", false, "host=1; dom=2"},
      // Host-only cookies stay on their host; domain cookies go to the domain and below.
      {"example.com", "/", false, "dom=2"},
      {"a.www.example.com", "/", false, "dom=2"},
      {"shop.example.com", "/", true, "dom=2"},
      {"badexample.com", "/", false, ""},
      {"other.com", "/", false, ""},
      // Paths: longer ones first; "/a" covers "/a" and "/a/..." but not "/ab".
      {"www.example.com", "/a", false, "pa=4; host=1; dom=2"},
      {"www.example.com", "/ab", false, "host=1; dom=2"},
      {"www.example.com", "/a/", false, "pas=5; pa=4; host=1; dom=2"},
      {"www.example.com", "/a/b/c", false, "deep=6; pas=5; pa=4; host=1; dom=2"},
      {"www.example.com", "/a/b/cd", false, "pas=5; pa=4; host=1; dom=2"},
      {"www.example.com", "/a/b/c/d", false, "deep=6; pas=5; pa=4; host=1; dom=2"},
      {"www.example.com", "/a?x=/a/b/c", false, "pa=4; host=1; dom=2"},
      {"www.example.com", "/A", false, "host=1; dom=2"},
      {"WWW.Example.COM", "/", false, "host=1; dom=2"},
      // IP literals: only their own cookies; a Domain naming part of the address is refused.
      {"127.0.0.1", "/", false, "ip=8; ipdom=9"},
      {"1.127.0.0.1", "/", false, ""},
      {"10.0.0.1", "/", false, ""},
      {"[::1]", "/", false, "v6=11"},
      {"[::2]", "/", false, ""},
  };
  // The "/A" case shows path matching is case-sensitive, while the upper-case host case still
  // matches the lower-case host's cookies.
  for (const Case& c : cases) {
    EXPECT_EQ(jar.CookieHeaderValue(c.host, c.path, c.https, kNow), c.want)
        << c.host << " " << c.path << (c.https ? " https" : " http");
  }
  EXPECT_EQ(jar.CookieCountUnder("www.example.com"), 5u);
  EXPECT_EQ(jar.CookieCountUnder("example.com"), 1u);
  EXPECT_EQ(jar.CookieCountUnder("0.0.1"), 0u);
  EXPECT_EQ(jar.CookieCount(), 9u);
}

// In the \xB0 case, c=3 is missing because its Max-Age=0, read after the X=\xB0 attribute, took
// effect; a and b both present means each LF after a \xB0 still ended its line.
TEST(CookieJarTest, ReadsTheSetCookieLinesOfAHeaderBlock) {
  struct Case {
    const char* name;
    std::string block;
    bool https;
    const char* want;
  } cases[] = {
      {"field name in any letter case, LF or CRLF, spaces after the colon",
       "HTTP/1.1 200 OK\r\nset-cookie: a=1\r\nSET-COOKIE:b=2\nSet-cookie:\t c=3 \r\n\r\n", false,
       "a=1; b=2; c=3"},
      {"header bytes are split as bytes, not as two-byte characters",
       "HTTP/1.1 200 OK\nSet-Cookie: a=\xB0\nSet-Cookie: b=\xB0\nSet-Cookie: c=3; X=\xB0; "
       "Max-Age=0\n\n",
       false, "a=\xB0; b=\xB0"},
      {"other fields are not cookies",
       "HTTP/1.1 200 OK\r\nX-Set-Cookie: a=1\r\nSet-Cookie2: b=2\r\nCookie: c=3\r\n\r\n", false,
       ""},
      {"a broken line does not stop later ones", Block({"junk", "=nameless", "d=4"}), false, "d=4"},
      {"name and value trimmed, value up to the first ;", Block({" e = 5 6 ; Path=/"}), false,
       "e=5 6"},
      {"later = belong to the value", Block({"t=a=b; HttpOnly"}), false, "t=a=b"},
      {"empty and quoted values", Block({"e=", "q=\"x y\""}), false, "e=; q=\"x y\""},
      {"= only in the attributes", Block({"noeq; path=/"}), false, ""},
      {"control characters", Block({"a\x01=1", "b=1\x7f", "c=\t1"}), false, "c=1"},
      {"Secure over plain HTTP is ignored", Block({"s=1; Secure", "p=2"}), false, "p=2"},
      {"Secure over HTTPS", Block({"s=1; Secure", "p=2"}), true, "s=1; p=2"},
      {"refused domain", Block({"x=1; Domain=example.org", "y=2"}), false, "y=2"},
  };
  // Each case gets a fresh jar read back over HTTPS at "/", so stored Secure cookies show; "c=\t1"
  // is kept because tabs around the value are trimmed, not rejected.
  for (const Case& c : cases) {
    CookieJar jar;
    jar.StoreFromHeaderBlock("www.example.com", c.https, c.block, kNow);
    EXPECT_EQ(jar.CookieHeaderValue("www.example.com", "/", true, kNow), c.want) << c.name;
  }
}

TEST(CookieJarTest, SameNameDomainAndPathReplacesKeepingTheCreationOrder) {
  CookieJar jar;
  Store(jar, "www.example.com", "a=1");
  Store(jar, "www.example.com", "b=2");
  // a=3 takes the place of a=1, keeping its creation order, so it is still sent before b=2.
  Store(jar, "www.example.com", "a=3");
  EXPECT_EQ(jar.CookieHeaderValue("www.example.com", "/", false, kNow), "a=3; b=2");
  // Another path or another domain is another cookie.
  Store(jar, "www.example.com", "a=4; Path=/p");
  Store(jar, "www.example.com", "a=5; Domain=example.com");
  // At /p the /p cookie leads as the longest path; the rest follow creation order: a=3 (created as
  // a=1), b=2, then a=5.
  EXPECT_EQ(jar.CookieHeaderValue("www.example.com", "/p", false, kNow), "a=4; a=3; b=2; a=5");
  // A domain cookie for the host's own name replaces its host-only one: same name, domain
  // and path, now also sent to the subdomains.
  Store(jar, "www.example.com", "b=6; Domain=www.example.com");
  EXPECT_EQ(jar.CookieHeaderValue("www.example.com", "/", false, kNow), "a=3; b=6; a=5");
  EXPECT_EQ(jar.CookieHeaderValue("x.www.example.com", "/", false, kNow), "b=6; a=5");
  // a=3, a=4, b=6 and a=5: each replacement reused its cookie, so four.
  EXPECT_EQ(jar.CookieCount(), 4u);
}

TEST(CookieJarTest, AnExpiredCookieDeletesTheStoredOne) {
  const std::string past = std::string("Expires=") + kPast;
  struct Case {
    const char* name;
    std::string field;
    const char* want;
  } cases[] = {
      {"Max-Age=0", "a=; Max-Age=0", "b=2"},
      {"negative Max-Age", "a=x; max-age=-1", "b=2"},
      {"past Expires", "a=x; " + past, "b=2"},
      {"Expires at the epoch", "a=x; Expires=Thu, 01 Jan 1970 00:00:00 GMT", "b=2"},
      {"Max-Age wins over a past Expires", "a=9; " + past + "; Max-Age=60", "a=9; b=2"},
      {"an unreadable Max-Age leaves Expires", "a=9; Max-Age=soon; " + past, "b=2"},
      {"other path", "a=x; Max-Age=0; Path=/p", "a=1; b=2"},
      {"other domain", "a=x; Max-Age=0; Domain=example.com", "a=1; b=2"},
  };
  for (const Case& c : cases) {
    CookieJar jar;
    Store(jar, "www.example.com", "a=1");
    Store(jar, "www.example.com", "b=2");
    // When the expired field differs from a=1 in path or domain nothing matches it, so a=1 and b=2
    // both remain and the count stays 2.
    Store(jar, "www.example.com", c.field);
    // Removed at once, not merely left to expire.
    EXPECT_EQ(jar.CookieCount(), c.want == std::string("b=2") ? 1u : 2u) << c.name;
    EXPECT_EQ(jar.CookieHeaderValue("www.example.com", "/", false, kNow), c.want) << c.name;
  }
}

TEST(CookieJarTest, CookiesExpireWithTime) {
  CookieJar jar;
  Store(jar, "www.example.com", "m=1; Max-Age=60");
  Store(jar, "www.example.com", "e=2; Expires=Wed, 21 Oct 2037 07:28:00 GMT");
  Store(jar, "www.example.com", "s=3");
  // At kNow + 59 the Max-Age=60 cookie is still valid; at kNow + 60 its expiry equals now, which
  // counts as expired.
  EXPECT_EQ(jar.CookieHeaderValue("www.example.com", "/", false, kNow + 59), "m=1; e=2; s=3");
  EXPECT_EQ(jar.CookieHeaderValue("www.example.com", "/", false, kNow + 60), "e=2; s=3");
  EXPECT_EQ(jar.CookieCount(), 2u);  // the expired one is removed by the look-up
  // A time after e's Expires date leaves only s=3, which has no expiry and so never runs out by
  // time.
  EXPECT_EQ(jar.CookieHeaderValue("www.example.com", "/", false, 2200000000), "s=3");
  EXPECT_EQ(jar.CookieCount(), 1u);
}

TEST(CookieJarTest, AtMostFiftyCookiesPerDomainTheOldestEvictedFirst) {
  CookieJar jar;
  std::vector<std::string> fields;
  // 51 fields, c0 to c50, in one response: the 51st exceeds kMaxCookiesPerDomain and evicts the
  // earliest created, c0.
  for (int i = 0; i <= 50; ++i) fields.push_back("c" + std::to_string(i) + "=" + std::to_string(i));
  jar.StoreFromHeaderBlock("www.example.com", false, Block(fields), kNow);
  EXPECT_EQ(jar.CookieCountUnder("www.example.com"), 50u);
  const std::string sent = jar.CookieHeaderValue("www.example.com", "/", false, kNow);
  EXPECT_EQ(sent.find("c0="), std::string::npos) << "the 51st cookie evicts the first";
  EXPECT_EQ(sent.rfind("c1=1; c2=2;", 0), 0u) << sent;
  EXPECT_NE(sent.find("; c50=50"), std::string::npos) << sent;

  // Replacing a cookie does not count as a new one.
  Store(jar, "www.example.com", "c1=again");
  // c1 still leads among the remaining cookies, so the replacement kept its creation order.
  EXPECT_EQ(jar.CookieHeaderValue("www.example.com", "/", false, kNow).rfind("c1=again; c2=2;", 0),
            0u);

  // The bound is per domain: a domain cookie and another host's cookies have their own.
  Store(jar, "www.example.com", "d=1; Domain=example.com");
  Store(jar, "shop.example.com", "e=1");
  EXPECT_EQ(jar.CookieCount(), 52u);
  // Domain cookies set by different hosts share their domain's bound.
  for (int i = 0; i < 60; ++i) {
    Store(jar, i % 2 ? "a.example.com" : "b.example.com",
          "d" + std::to_string(i) + "=1; Domain=example.com");
  }
  // d plus d0 to d59 are 61 cookies under example.com, trimmed to 50.
  EXPECT_EQ(jar.CookieCountUnder("example.com"), 50u);
  EXPECT_EQ(jar.CookieCount(), 101u);
}

TEST(CookieJarTest, ExpiredCookiesAreEvictedBeforeTheOldest) {
  CookieJar jar;
  for (int i = 0; i < 49; ++i) Store(jar, "www.example.com", "c" + std::to_string(i) + "=1");
  Store(jar, "www.example.com", "short=1; Max-Age=10");
  // short expires at kNow + 10 and new is stored at kNow + 20, so at the bound the expired short
  // is removed instead of the oldest, c0.
  Store(jar, "www.example.com", "new=1", false, kNow + 20);
  EXPECT_EQ(jar.CookieCountUnder("www.example.com"), 50u);
  const std::string sent = jar.CookieHeaderValue("www.example.com", "/", false, kNow + 20);
  EXPECT_EQ(sent.rfind("c0=1; c1=1;", 0), 0u) << sent;
  // new follows c48 directly, since short, stored between them, is gone.
  EXPECT_NE(sent.find("c48=1; new=1"), std::string::npos) << sent;
}

TEST(CookieJarTest, AtMostThreeThousandCookiesInAllTheOldestEvictedFirst) {
  CookieJar jar;
  auto host = [](int h) { return "h" + std::to_string(h) + ".example"; };
  for (int h = 0; h < 60; ++h) {
    std::vector<std::string> fields;
    for (int i = 0; i < 50; ++i) {
      // One cookie of the second host runs out after ten seconds.
      fields.push_back("c" + std::to_string(i) + "=1" + (h == 1 && i == 7 ? "; Max-Age=10" : ""));
    }
    jar.StoreFromHeaderBlock(host(h), false, Block(fields), kNow);
  }
  // 60 hosts of 50 cookies each reach kMaxCookies exactly without touching any per-domain bound.
  EXPECT_EQ(jar.CookieCount(), 3000u);
  // The expired cookie goes first, although it is not the oldest.
  Store(jar, host(60), "n0=1", false, kNow + 20);
  EXPECT_EQ(jar.CookieCount(), 3000u);
  EXPECT_EQ(jar.CookieCountUnder(host(0)), 50u);
  EXPECT_EQ(jar.CookieCountUnder(host(1)), 49u);
  // Then the oldest of all: the first host's first cookies.
  Store(jar, host(60), "n1=1", false, kNow + 20);
  // With no expired cookie left, n1 and n2 each evict the oldest in the jar: h0's c0, then c1.
  Store(jar, host(60), "n2=1", false, kNow + 20);
  EXPECT_EQ(jar.CookieCount(), 3000u);
  EXPECT_EQ(jar.CookieCountUnder(host(0)), 48u);
  EXPECT_EQ(jar.CookieHeaderValue(host(0), "/", false, kNow + 20).rfind("c2=1; c3=1;", 0), 0u);
  EXPECT_EQ(jar.CookieHeaderValue(host(60), "/", false, kNow + 20), "n0=1; n1=1; n2=1");
}

TEST(CookieJarTest, ACookieOfMoreThan4096BytesIsIgnored) {
  struct Case {
    const char* name;
    std::string field;
    bool stored;
  } cases[] = {
      {"4,096 bytes", "a=" + std::string(4094, 'v'), true},
      {"4,097 bytes", "a=" + std::string(4095, 'v'), false},
      {"attributes count", "a=" + std::string(4087, 'v') + "; Path=/", false},
      {"spaces around the field do not", "  a=" + std::string(4094, 'v') + " ", true},
  };
  // Sizes count the field with attributes but without surrounding spaces: 2 + 4094 = 4096 is kept,
  // 2 + 4095 = 4097 is not, and 2 + 4087 + 8 for "; Path=/" is 4097 too.
  for (const Case& c : cases) {
    CookieJar jar;
    Store(jar, "www.example.com", "a=old");
    Store(jar, "www.example.com", c.field);
    const std::string sent = jar.CookieHeaderValue("www.example.com", "/", false, kNow);
    EXPECT_EQ(sent == "a=old", !c.stored) << c.name;
    // A stored cookie comes back as the whole 4096-byte pair; otherwise "a=old", 5 bytes, remains.
    EXPECT_EQ(sent.size(), c.stored ? 4096u : 5u) << c.name;
  }
}

TEST(CookieJarTest, TheHeaderValueLeavesOutCookiesBeyondItsLimit) {
  CookieJar jar;
  const std::string big(3000, 'v');
  jar.StoreFromHeaderBlock("www.example.com", false,
                           Block({"a=" + big, "b=" + big, "c=" + big, "d=small"}), kNow);
  const std::string sent = jar.CookieHeaderValue("www.example.com", "/", false, kNow);
  // Each big pair is 3002 bytes: a and b with "; " make 6006, adding c would make 9010 beyond
  // 8190, so c is skipped, while d (7 bytes plus "; ") still fits.
  EXPECT_EQ(sent, "a=" + big + "; b=" + big + "; d=small");
  EXPECT_LE(sent.size(), CookieJar::kMaxHeaderValueBytes);
}

TEST(CookieJarTest, ClearRemovesEverything) {
  CookieJar jar;
  Store(jar, "www.example.com", "a=1; Max-Age=60");
  Store(jar, "www.example.com", "b=1; Domain=example.com");
  jar.Clear();
  EXPECT_EQ(jar.CookieCount(), 0u);
  EXPECT_EQ(jar.CookieHeaderValue("www.example.com", "/", false, kNow), "");
  // The jar still works after a clear, its indexes included.
  for (int i = 0; i < 51; ++i) Store(jar, "www.example.com", "c" + std::to_string(i) + "=1");
  EXPECT_EQ(jar.CookieCountUnder("www.example.com"), 50u);
}

// Threads storing and reading at once, on their own hosts and on one shared domain whose bound
// they all press against. Run under AddressSanitizer as well.
TEST(CookieJarTest, ManyThreadsStoreAndReadAtOnce) {
  CookieJar jar;
  constexpr int kThreads = 8;
  constexpr int kRounds = 400;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&jar, &wrong, t] {
      const std::string host = "t" + std::to_string(t) + ".example.com";
      for (int i = 0; i < kRounds; ++i) {
        // i % 70 cycles through 70 names, so each host both replaces names and keeps pressing past
        // its 50-cookie bound.
        const std::string own = "k" + std::to_string(i % 70) + "=" + std::to_string(i);
        // The shared cookies get Max-Age 1 to 3 while `now` advances one second every ten rounds,
        // so example.com sees eviction by expiry as well as by age.
        jar.StoreFromHeaderBlock(
            host, false,
            Block({own, "s" + std::to_string(t) + "_" + std::to_string(i) +
                            "=1; Domain=example.com; Max-Age=" + std::to_string(1 + i % 3)}),
            kNow + i / 10);
        const std::string sent = jar.CookieHeaderValue(host, "/", false, kNow + i / 10);
        // Only this thread stores under its host and the shared cookie goes under example.com, so
        // the own cookie just stored must come back; the "; " wrapping matches whole pairs, not a
        // prefix such as k1 inside k10.
        if (("; " + sent + ";").find("; " + own + ";") == std::string::npos) ++wrong;
        // The result is unused; the call makes a whole-jar reader contend for the mutex with the
        // stores.
        if (i % 50 == 0) jar.CookieCount();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(jar.CookieCountUnder("t" + std::to_string(t) + ".example.com"), 50u);
  }
  EXPECT_LE(jar.CookieCountUnder("example.com"), 50u);
  // Every cookie is either one of a host's 50 or a shared one under example.com, so the total is
  // their sum.
  EXPECT_EQ(jar.CookieCount(), kThreads * 50u + jar.CookieCountUnder("example.com"));
}

}  // namespace
}  // namespace tovren
