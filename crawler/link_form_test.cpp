/*
 * Checks the link form against fixed tables and random input: canonical addresses, candidate
 * kinds, resolution against a base page, and the escaping of links a page may hold. Table tests
 * build the expected string by hand and report each case by its name or input. The shortcut test
 * compares CanonicalAddress with CanonicalAddressByParsing on generated addresses, and also counts
 * how often the shortcut was taken, so that the agreement it checks is not empty. Resolver tests
 * check exact output, then URI syntax and stability under a second CanonicalAddress.
 */
#include "crawler/link_form.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>

#include "fetch/page_decoding.h"

namespace tovren {
namespace {

// Builds GBK bytes by converting a UTF-8 literal, so the GBK inputs below can be written as
// readable text while the code under test gets raw GBK.
Text Gbk(const std::string& utf8) { return ConvertCharset(utf8, "UTF-8", "GBK"); }

TEST(CanonicalAddress, Table) {
  // One input address, the charset of the page it came from, and the exact canonical string
  // expected; `name` is printed when the case fails.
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
    // Every case runs even after a failure (EXPECT, not ASSERT), so one run reports all the
    // failing names.
    EXPECT_EQ(CanonicalAddress(c.in, c.charset), c.want) << c.name;
  }
}

// Five spellings of one page (a dot segment, a ".." segment, upper case with the default port, a
// raw UTF-8 path, and the same path in GBK from a GBK page) must all give one canonical string, or
// the crawl would fetch and record one page more than once.
TEST(CanonicalAddress, SamePageInEveryFormIsOneAddress) {
  const Text want = "http://www.site.com/%E5%85%B3/x.html";
  const Text forms[] = {
      "http://www.site.com/d/../%E5%85%B3/x.html",
      "http://www.site.com/./%E5%85%B3/./x.html",
      "HTTP://WWW.SITE.COM:80/%E5%85%B3/x.html",
      "http://www.site.com/\xE5\x85\xB3/x.html",
  };
  for (const Text& form : forms) EXPECT_EQ(CanonicalAddress(form, LinkCharset::kUtf8), want) << form;
  // The GBK form is converted to UTF-8 first, so its escape equals the UTF-8 one, not the GBK
  // bytes.
  EXPECT_EQ(CanonicalAddress("http://www.site.com/" + Gbk("关") + "/x.html", LinkCharset::kGbk),
            want);
}

// The shortcut for addresses that are canonical on their face must give what the parser
// gives, on addresses built from pieces that do and do not need work.
TEST(CanonicalAddress, ShortcutAgreesWithTheParser) {
  // Only the first two heads are lower-case http(s) with a plain host and no port; the others
  // carry upper case, a default or other port, an underscore or an IP literal, so the shortcut and
  // the parser are compared on heads on both sides of that line.
  const std::vector<std::string> heads = {"http://h.site.com", "https://h.site.com",
                                          "HTTP://h.site.com", "http://H.site.com",
                                          "http://h.site.com:80", "https://h.site.com:443",
                                          "http://h.site.com:8080", "http://h.site.com:080",
                                          "https://h.site.com:80", "http://h_x.site.com",
                                          "http://127.0.0.1:9"};
  // Pieces include every byte the canonical form escapes or resolves: dot segments, broken and
  // valid escapes, "#", spaces, tabs, brackets and a raw non-ASCII character.
  const std::vector<std::string> pieces = {"/", "a", "B", ".", "..", "%41", "%4", "%zz", "?",
                                           "=", "&", "~", "!", "'", "\"", " ", "\t", "#",
                                           "\\", "`", "{", "|", "^", "[", "]", ":", "@",
                                           ";", ",", "$", "*", "\xE4\xB8\xAD", "-", "_"};
  // Still holds ".", "..", "?" and "%41", which may or may not need work depending on where they
  // land, so the clean rounds still test the edge of the shortcut.
  const std::vector<std::string> clean = {"/", "a", "B", "%41", "=", "&", "~", "-", "_", ".",
                                          "..", "?", "!", ":", "@"};
  // A fixed seed makes each run test the same 20000 addresses, so a failing address can be
  // reproduced.
  std::mt19937 rng(11);
  int shortcut = 0;
  for (int round = 0; round < 20000; ++round) {
    // Every other address is made of pieces that mostly need no work.
    const std::vector<std::string>& from = round % 2 == 0 ? pieces : clean;
    // Odd rounds draw from only the first two heads and the clean pieces, making addresses the
    // shortcut can take; even rounds draw from all heads and all pieces.
    std::string address = heads[rng() % (round % 2 == 0 ? heads.size() : 2)];
    // Zero pieces leaves the bare head, the empty-path case that must gain a "/".
    const int n = std::uniform_int_distribution<int>(0, 8)(rng);
    for (int k = 0; k < n; ++k) address += from[rng() % from.size()];
    // Both charsets, because the raw non-ASCII piece is escaped differently when read as GBK.
    for (LinkCharset charset : {LinkCharset::kUtf8, LinkCharset::kGbk}) {
      // ASSERT stops at the first disagreement; PrintToString shows control and non-ASCII bytes of
      // the address in escaped form.
      ASSERT_EQ(CanonicalAddress(address, charset), CanonicalAddressByParsing(address, charset))
          << ::testing::PrintToString(address);
    }
    shortcut += IsPlainlyCanonical(address) ? 1 : 0;
  }
  // At least 500 shortcut hits out of 20000 addresses; with fewer the agreement above would say
  // little about the shortcut itself.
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
  // The input is printed on failure, since these cases have no names.
  for (const Case& c : cases) EXPECT_EQ(KindOfCandidate(c.in), c.want) << c.in;
}

// RFC 3986, section 5.4: every normal and abnormal example, resolved against its base
// "http://a/b/c/d;p?q". References that lead to no http(s) address ("g:h", "http:g", which a
// strict parser reads as a scheme of its own) give nothing; a fragment is dropped (the
// canonical form keeps none). Then the cases found on real sites.
TEST(LinkResolver, ResolvesAsRfc3986Section5) {
  struct Case {
    const char* base;
    const char* reference;
    // The base varies per case, hence a field rather than one fixed resolver.
    const char* want;  // nullptr: no http(s) address
  } cases[] = {
      // 5.4.1 normal examples
      {"http://a/b/c/d;p?q", "g:h", nullptr},
      {"http://a/b/c/d;p?q", "g", "http://a/b/c/g"},
      {"http://a/b/c/d;p?q", "./g", "http://a/b/c/g"},
      {"http://a/b/c/d;p?q", "g/", "http://a/b/c/g/"},
      {"http://a/b/c/d;p?q", "/g", "http://a/g"},
      {"http://a/b/c/d;p?q", "//g", "http://g/"},
      {"http://a/b/c/d;p?q", "?y", "http://a/b/c/d;p?y"},
      {"http://a/b/c/d;p?q", "g?y", "http://a/b/c/g?y"},
      {"http://a/b/c/d;p?q", "#s", "http://a/b/c/d;p?q"},
      {"http://a/b/c/d;p?q", "g#s", "http://a/b/c/g"},
      {"http://a/b/c/d;p?q", "g?y#s", "http://a/b/c/g?y"},
      {"http://a/b/c/d;p?q", ";x", "http://a/b/c/;x"},
      {"http://a/b/c/d;p?q", "g;x", "http://a/b/c/g;x"},
      {"http://a/b/c/d;p?q", "g;x?y#s", "http://a/b/c/g;x?y"},
      {"http://a/b/c/d;p?q", "", "http://a/b/c/d;p?q"},
      {"http://a/b/c/d;p?q", ".", "http://a/b/c/"},
      {"http://a/b/c/d;p?q", "./", "http://a/b/c/"},
      {"http://a/b/c/d;p?q", "..", "http://a/b/"},
      {"http://a/b/c/d;p?q", "../", "http://a/b/"},
      {"http://a/b/c/d;p?q", "../g", "http://a/b/g"},
      {"http://a/b/c/d;p?q", "../..", "http://a/"},
      {"http://a/b/c/d;p?q", "../../", "http://a/"},
      {"http://a/b/c/d;p?q", "../../g", "http://a/g"},
      // 5.4.2 abnormal examples
      {"http://a/b/c/d;p?q", "../../../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "../../../../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "/./g", "http://a/g"},
      {"http://a/b/c/d;p?q", "/../g", "http://a/g"},
      {"http://a/b/c/d;p?q", "g.", "http://a/b/c/g."},
      {"http://a/b/c/d;p?q", ".g", "http://a/b/c/.g"},
      {"http://a/b/c/d;p?q", "g..", "http://a/b/c/g.."},
      {"http://a/b/c/d;p?q", "..g", "http://a/b/c/..g"},
      {"http://a/b/c/d;p?q", "./../g", "http://a/b/g"},
      {"http://a/b/c/d;p?q", "./g/.", "http://a/b/c/g/"},
      {"http://a/b/c/d;p?q", "g/./h", "http://a/b/c/g/h"},
      {"http://a/b/c/d;p?q", "g/../h", "http://a/b/c/h"},
      {"http://a/b/c/d;p?q", "g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"http://a/b/c/d;p?q", "g;x=1/../y", "http://a/b/c/y"},
      {"http://a/b/c/d;p?q", "g?y/./x", "http://a/b/c/g?y/./x"},
      {"http://a/b/c/d;p?q", "g?y/../x", "http://a/b/c/g?y/../x"},
      {"http://a/b/c/d;p?q", "g#s/./x", "http://a/b/c/g"},
      {"http://a/b/c/d;p?q", "g#s/../x", "http://a/b/c/g"},
      {"http://a/b/c/d;p?q", "http:g", nullptr},
      // A relative ".." on a top-level page stays on its host.
      {"http://www.site.test/a.html", "../evil.test:19299/pwn.html",
       "http://www.site.test/evil.test:19299/pwn.html"},
      {"http://www.site.test/a.html", "../news/item.html", "http://www.site.test/news/item.html"},
      // A ".." that is not at the start of the link.
      {"http://docs.localhost:19303/rust-by-example/print.html",
       "scope/borrow/../lifetime/static_lifetime.html",
       "http://docs.localhost:19303/rust-by-example/scope/lifetime/static_lifetime.html"},
      // The links of a home page that redirected into a folder.
      {"http://docs.localhost/web/index.zh.html", "news.zh.html",
       "http://docs.localhost/web/news.zh.html"},
  };
  for (const Case& c : cases) {
    // A new resolver per case, since the base can differ between cases.
    const LinkResolver resolver(c.base, LinkCharset::kUtf8);
    const std::optional<Text> got = resolver.Resolve(c.reference);
    if (c.want == nullptr) {
      EXPECT_FALSE(got) << c.base << " + " << c.reference << " gave " << *got;
    } else {
      EXPECT_EQ(got.value_or("<none>"), c.want) << c.base << " + " << c.reference;
    }
  }
}

// Whatever a link holds, its address is a valid URI: the bytes RFC 3986 allows in no path or
// query are escaped, "[" and "]" included, and a "%" that begins no escape is written "%25".
TEST(LinkResolver, GivesValidUrisForNastyLinks) {
  struct Case {
    const char* reference;
    const char* want;
  } cases[] = {
      {"/p[1].html", "http://h/p%5B1%5D.html"},
      {"list.html?a[]=1&b[x]=2", "http://h/d/list.html?a%5B%5D=1&b%5Bx%5D=2"},
      {"/u%zzbad.html", "http://h/u%25zzbad.html"},
      {"/p%.html", "http://h/p%25.html"},
      {"/q%4.html", "http://h/q%254.html"},
      {"/ok%5Bkept%5D.html", "http://h/ok%5Bkept%5D.html"},
      {"/ok[kept].html", "http://h/ok%5Bkept%5D.html"},
      {"?off=50%", "http://h/d/p.html?off=50%25"},
      {"/a|b^c`d.html", "http://h/a%7Cb%5Ec%60d.html"},
      {"/a b.html?x=a b'c", "http://h/a%20b.html?x=a%20b%27c"},
      {"http://h/x[y]?z[0]", "http://h/x%5By%5D?z%5B0%5D"},
      {"http://[::1]:8080/a[b]", "http://[::1]:8080/a%5Bb%5D"},
  };
  // The accepted URI shape: lower-case host or bracketed IP literal, optional port, then a path
  // and an optional query made only of characters RFC 3986 allows there or of upper-case "%XX"
  // escapes. There is no fragment part, so any "#" in the output fails the match.
  const std::regex uri(R"(https?://([a-z0-9.-]+|\[[0-9a-f:.]+\])(:[0-9]+)?(/([A-Za-z0-9._~!$&'()*+,;=:@/-]|%[0-9A-F]{2})*)(\?([A-Za-z0-9._~!$&'()*+,;=:@/?-]|%[0-9A-F]{2})*)?)");
  // One resolver serves every case; Resolve is const and keeps no state between calls.
  const LinkResolver resolver("http://h/d/p.html", LinkCharset::kUtf8);
  for (const Case& c : cases) {
    const Text got = resolver.Resolve(c.reference).value_or("<none>");
    EXPECT_EQ(got, c.want) << c.reference;
    EXPECT_TRUE(std::regex_match(got, uri)) << got;
    // The resolver's output must already be canonical, so the records and fetches that run it
    // through CanonicalAddress again get the same string.
    EXPECT_EQ(CanonicalAddress(got, LinkCharset::kUtf8), got) << "canonical is stable: " << got;
  }
}

}  // namespace
}  // namespace tovren
