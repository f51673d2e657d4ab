#include "crawler/link_form.h"

#include <gtest/gtest.h>

#include <random>

#include "fetch/page_decoding.h"

namespace tovren {
namespace {

Text Gbk(const std::string& utf8) { return ConvertCharset(utf8, "UTF-8", "GBK"); }

TEST(CanonicalAddress, Table) {
  struct Case {
    const char* name;
    Text in;
    LinkCharset charset;
    const char* want;
  } cases[] = {
      {"dot segment", "http://h.site.com/a/./b.html", LinkCharset::kUtf8,
       "http://h.site.com/a/b.html"},
      {"parent segment", "http://h.site.com/a/x/../b.html", LinkCharset::kUtf8,
       "http://h.site.com/a/b.html"},
      {"two parent segments", "http://h.site.com/a/b/c/../../d.html", LinkCharset::kUtf8,
       "http://h.site.com/a/d.html"},
      {"leading parent segment", "http://h.site.com/../x.html", LinkCharset::kUtf8,
       "http://h.site.com/x.html"},
      {"dot segments stay inside names", "http://h.site.com/a../.b/c..d", LinkCharset::kUtf8,
       "http://h.site.com/a../.b/c..d"},
      {"scheme and host lower-cased, path kept", "HTTP://WWW.Site.COM/A/B.html",
       LinkCharset::kUtf8, "http://www.site.com/A/B.html"},
      {"https scheme", "HTTPS://www.site.com/x", LinkCharset::kUtf8, "https://www.site.com/x"},
      {"default http port dropped", "http://www.site.com:80/x", LinkCharset::kUtf8,
       "http://www.site.com/x"},
      {"default https port dropped", "https://www.site.com:443/x", LinkCharset::kUtf8,
       "https://www.site.com/x"},
      {"other port kept", "http://www.site.com:8080/x", LinkCharset::kUtf8,
       "http://www.site.com:8080/x"},
      {"443 on http kept", "http://www.site.com:443/x", LinkCharset::kUtf8,
       "http://www.site.com:443/x"},
      {"empty path", "http://www.site.com", LinkCharset::kUtf8, "http://www.site.com/"},
      {"raw UTF-8 path", "http://h.site.com/\xE5\x85\xB3\xE4\xBA\x8E.html", LinkCharset::kUtf8,
       "http://h.site.com/%E5%85%B3%E4%BA%8E.html"},
      {"raw GBK path from a GBK page", "http://h.site.com/" + Gbk("关于/联系我们") + ".html",
       LinkCharset::kGbk,
       "http://h.site.com/%E5%85%B3%E4%BA%8E/"
       "%E8%81%94%E7%B3%BB%E6%88%91%E4%BB%AC.html"},
      {"GBK bytes on a UTF-8 page are encoded as they stand",
       "http://h.site.com/" + Gbk("关于"), LinkCharset::kUtf8, "http://h.site.com/%B9%D8%D3%DA"},
      {"invalid GBK byte encoded as it stands", "http://h.site.com/a\xFFz", LinkCharset::kGbk,
       "http://h.site.com/a%FFz"},
      {"existing escapes left alone", "http://h.site.com/%e5%85%b3%20x", LinkCharset::kUtf8,
       "http://h.site.com/%e5%85%b3%20x"},
      {"space, quote, angle brackets", "http://h.site.com/a b\"<c>", LinkCharset::kUtf8,
       "http://h.site.com/a%20b%22%3Cc%3E"},
      {"control bytes", "http://h.site.com/a\tb\x01", LinkCharset::kUtf8,
       "http://h.site.com/a%09b%01"},
      {"query kept, its bytes encoded as they stand",
       "http://h.site.com/s?q=" + Gbk("中") + " x&amp;y=1", LinkCharset::kGbk,
       "http://h.site.com/s?q=%D6%D0%20x&amp;y=1"},
      {"dot segments only in the path", "http://h.site.com/a/../b?x=/../y", LinkCharset::kUtf8,
       "http://h.site.com/b?x=/../y"},
      {"fragment dropped", "http://h.site.com/a#top", LinkCharset::kUtf8, "http://h.site.com/a"},
      {"international host in IDNA form", "http://\xE4\xBE\x8B\xE5\xAD\x90.localhost/a",
       LinkCharset::kUtf8, "http://xn--fsqu00a.localhost/a"},
      {"international GBK host", "http://" + Gbk("例子") + ".localhost/a", LinkCharset::kGbk,
       "http://xn--fsqu00a.localhost/a"},
      {"no scheme: unchanged", "/", LinkCharset::kUtf8, "/"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CanonicalAddress(c.in, c.charset), c.want) << c.name;
  }
}

TEST(CanonicalAddress, SamePageInEveryFormIsOneAddress) {
  const Text want = "http://www.site.com/%E5%85%B3/x.html";
  const Text forms[] = {
      "http://www.site.com/d/../%E5%85%B3/x.html",
      "http://www.site.com/./%E5%85%B3/./x.html",
      "HTTP://WWW.SITE.COM:80/%E5%85%B3/x.html",
      "http://www.site.com/\xE5\x85\xB3/x.html",
  };
  for (const Text& form : forms) EXPECT_EQ(CanonicalAddress(form, LinkCharset::kUtf8), want) << form;
  EXPECT_EQ(CanonicalAddress("http://www.site.com/" + Gbk("关") + "/x.html", LinkCharset::kGbk),
            want);
}

// The shortcut for addresses that are canonical on their face must give what the parser
// gives, on addresses built from pieces that do and do not need work.
TEST(CanonicalAddress, ShortcutAgreesWithTheParser) {
  const std::vector<std::string> heads = {"http://h.site.com", "https://h.site.com",
                                          "HTTP://h.site.com", "http://H.site.com",
                                          "http://h.site.com:80", "https://h.site.com:443",
                                          "http://h.site.com:8080", "http://h.site.com:080",
                                          "https://h.site.com:80", "http://h_x.site.com",
                                          "http://127.0.0.1:9"};
  const std::vector<std::string> pieces = {"/", "a", "B", ".", "..", "%41", "%4", "%zz", "?",
                                           "=", "&", "~", "!", "'", "\"", " ", "\t", "#",
                                           "\\", "`", "{", "|", "^", "[", "]", ":", "@",
                                           ";", ",", "$", "*", "\xE4\xB8\xAD", "-", "_"};
  const std::vector<std::string> clean = {"/", "a", "B", "%41", "=", "&", "~", "-", "_", ".",
                                          "..", "?", "!", ":", "@"};
  std::mt19937 rng(11);
  int shortcut = 0;
  for (int round = 0; round < 20000; ++round) {
    // Every other address is made of pieces that mostly need no work.
    const std::vector<std::string>& from = round % 2 == 0 ? pieces : clean;
    std::string address = heads[rng() % (round % 2 == 0 ? heads.size() : 2)];
    const int n = std::uniform_int_distribution<int>(0, 8)(rng);
    for (int k = 0; k < n; ++k) address += from[rng() % from.size()];
    for (LinkCharset charset : {LinkCharset::kUtf8, LinkCharset::kGbk}) {
      ASSERT_EQ(CanonicalAddress(address, charset), CanonicalAddressByParsing(address, charset))
          << ::testing::PrintToString(address);
    }
    shortcut += IsPlainlyCanonical(address) ? 1 : 0;
  }
  EXPECT_GT(shortcut, 500) << "the shortcut was taken " << shortcut << " times";
}

TEST(KindOfCandidate, AbsoluteOnlyByItsScheme) {
  struct Case {
    const char* in;
    CandidateKind want;
  } cases[] = {
      {"http://a.site.com/", CandidateKind::kAbsolute},
      {"HTTPS://a.site.com/", CandidateKind::kAbsolute},
      {"hTtP://a", CandidateKind::kAbsolute},
      {"//cdn.site.com/a.html", CandidateKind::kSchemeRelative},
      {"file:///usr/share/doc/index.html", CandidateKind::kOtherScheme},
      {"ftp://site.com/a", CandidateKind::kOtherScheme},
      {"tel:+123", CandidateKind::kOtherScheme},
      {"data:text/html,x", CandidateKind::kOtherScheme},
      {"sms:1", CandidateKind::kOtherScheme},
      {"git+ssh:x", CandidateKind::kOtherScheme},
      {"http.client.html", CandidateKind::kRelative},
      {"httpx/a.html", CandidateKind::kRelative},
      {"go.php?u=http://other.org/", CandidateKind::kRelative},
      {"a/b:c", CandidateKind::kRelative},          // ":" after a "/"
      {"2019:report.html", CandidateKind::kRelative},  // a scheme begins with a letter
      {"/x:y", CandidateKind::kRelative},
      {"", CandidateKind::kRelative},
  };
  for (const Case& c : cases) EXPECT_EQ(KindOfCandidate(c.in), c.want) << c.in;
}

TEST(RealHost, EndsTheAuthorityAtEveryDelimiter) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"http://www.site.com/a", "www.site.com"},
      {"http://www.site.com:8080/a", "www.site.com"},
      {"http://evil.localhost:19001?x=site/page", "evil.localhost"},
      {"http://evil.localhost:19001\\x=site/page", "evil.localhost"},
      {"http://evil.localhost#site/page", "evil.localhost"},
      {"http://evil.localhost;x=site/page", "evil.localhost;x=site"},
      {"https://www.site.com@evil.localhost/", "evil.localhost"},
      {"http://[::1]:8080/a", "[::1]"},
      {"http://www.site.com", "www.site.com"},
      {"/relative", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(RealHost(c.in), c.want) << c.in;
}

TEST(HostInSite, KeyOrTypedHostAndItsSubdomains) {
  const SiteBounds keyed = SiteBoundsOf("http://www.site.com", "site");
  const SiteBounds bare = SiteBoundsOf("http://localhost:8080", "");
  const SiteBounds domain = SiteBoundsOf("http://Example.com", "");
  const SiteBounds idn = SiteBoundsOf("http://www." + Gbk("例子") + ".cn", Gbk("例子"));
  struct Case {
    const char* name;
    const SiteBounds& site;
    const char* host;
    bool want;
  } cases[] = {
      {"key in host", keyed, "news.site.com", true},
      {"key in host, any case", keyed, "WWW.SITE.COM", true},
      {"key elsewhere only", keyed, "evil.localhost", false},
      {"empty host", keyed, "", false},
      {"typed host", bare, "localhost", true},
      {"typed host, any case", bare, "LocalHost", true},
      {"subdomain of typed host", bare, "a.localhost", true},
      {"other host", bare, "evil.org", false},
      {"host that only ends like it", bare, "evillocalhost", false},
      {"bare domain", domain, "example.com", true},
      {"www of bare domain", domain, "www.example.com", true},
      {"other domain", domain, "example.org", false},
      {"IDNA host of a Chinese key", idn, "www.xn--fsqu00a.cn", true},
  };
  for (const Case& c : cases) EXPECT_EQ(HostInSite(c.host, c.site), c.want) << c.name;
}

}  // namespace
}  // namespace tovren
