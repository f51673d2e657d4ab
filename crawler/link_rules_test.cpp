/*
 * Tests the link rules: how candidates are cut from a raw body, the excluded marks and their
 * one-walk search, and the accept functions that filter a candidate and resolve it to a canonical
 * site address. Each table test runs its cases through one function and streams the case's name or
 * input on failure. Rejections are compared as the kRejected marker through Show, so every
 * expected value is a single text.
 */
#include "crawler/link_rules.h"

#include <gtest/gtest.h>

#include <random>

namespace tovren {
namespace {

const Text kRoot = "http://www.site.com";
const Site kSite = *SiteOfRoot(kRoot);
// A page two directories deep, so relative links can climb: "../f.html" gives /d/f.html, and
// further ".." segments stop at the root.
const Text kPage = "http://www.site.com/d/e/p.html";
constexpr const char* kRejected = "<rejected>";

// Turns nullopt into kRejected, so each case's expectation is one text whether the link passes or
// not.
Text Show(const std::optional<Text>& accepted) { return accepted ? *accepted : kRejected; }

// Only the exact lowercase href=" with a double quote starts a piece, and a candidate runs to the
// next double quote. A piece with no closing quote gives the empty candidate, and text before the
// first href is dropped.
TEST(ExtractLinkCandidates, CutsAtEachExactHrefQuote) {
  struct Case {
    const char* name;
    // Cases that hold a zero byte build Bytes with an explicit length, so the literal is not cut
    // at it.
    Bytes body;
    std::vector<Text> want;
  } cases[] = {
      {"empty body", "", {}},
      {"no href gives no candidate", "<p class=\"x\">hi</p>", {}},
      {"plain text gives none", "plain text", {}},
      {"the text before the first href is no candidate",
       "<p id=\"top\"><a href=\"/a.html\">A</a><a href=\"b.html\">B</a>",
       {"/a.html", "b.html"}},
      {"capitals, single quotes and spaces do not split",
       "x\" <a HREF=\"/a\"> <a href='/b'> <a href = \"/c\"> <a href=\"/d\">",
       {"/d"}},
      {"piece without a quote gives the empty candidate", "<a href=\"/a.html", {""}},
      {"a zero byte is a byte like any other", Bytes("<a href=\"/a\">\0<a href=\"/b\">", 26),
       {"/a", "/b"}},
      {"a zero byte inside a value stays", Bytes("<a href=\"/a\0b\">", 14), {Text("/a\0b", 4)}},
      {"entities stay undecoded", "<a href=\"list.php?a=1&amp;b=2\">",
       {"list.php?a=1&amp;b=2"}},
      {"empty href value", "<a href=\"\">", {""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ExtractLinkCandidates(c.body), c.want) << c.name;
  }
}

// Order is checked as well as content: the marks must come back in exactly this sequence.
TEST(ExcludedMarks, AreTheFourteenMarksInOrder) {
  const std::vector<std::string_view> want = {".css", ".js",  "(",  "<",          ".ico",
                                              ".png", ".gif", ".jpg", "@",        "#",
                                              "}",    "javascript", ".xml", "+"};
  auto marks = ExcludedMarks();
  EXPECT_EQ(std::vector<std::string_view>(marks.begin(), marks.end()), want);
}

// The one-walk test against fourteen case-folding searches, on texts full of marks, their
// near misses, capitals and GBK characters whose trail bytes are letters or "@" or "}".
TEST(ExcludedMarks, OneWalkFindsWhatTheSearchesFind) {
  // Letters of the mark words in both cases, the mark characters, a slash and two-byte sequences
  // with a high first byte, so random joins give whole marks and near misses.
  const std::vector<std::string> atoms = {".", "c", "S", "s", "j", "J", "a", "v", "A", "r",
                                          "i", "p", "t", "x", "m", "l", "o", "n", "g", "f",
                                          "(", "<", "@", "#", "}", "+", "/", "\x81\x40",
                                          "\x81\x7D", "\x81J", "\x81.", "\xD6\xD0"};
  // A fixed seed makes all 20000 rounds the same on every run, so a failing text can be
  // reproduced.
  std::mt19937 rng(5);
  for (int round = 0; round < 20000; ++round) {
    std::string t;
    // Each text is 0 to 14 atoms long. On rounds not divisible by 3, the empty text is among the
    // inputs.
    const int n = std::uniform_int_distribution<int>(0, 14)(rng);
    for (int k = 0; k < n; ++k) t += atoms[rng() % atoms.size()];
    // On every third round, a final "j" or "J" atom completes "javascript", and any other final
    // atom leaves a near miss.
    if (round % 3 == 0) t += "avascript";
    bool searches = false;
    // The reference answer: true once FindText finds any mark, with || skipping the remaining
    // searches.
    for (std::string_view mark : ExcludedMarks()) searches = searches || FindText(t, mark, 1, true) != -1;
    // ASSERT ends the test at the first disagreement and prints the text with its bytes escaped.
    ASSERT_EQ(HasExcludedMark(t), searches) << ::testing::PrintToString(t);
  }
}

// Runs one candidate through AcceptPageLink with a UTF-8 resolver for `page` and shows the result
// as text.
Text Accept(const Text& candidate, const Text& page, const Site& site = kSite) {
  const LinkResolver resolver(page, LinkCharset::kUtf8);
  return Show(AcceptPageLink(candidate, resolver, site));
}

// Relative candidates of three characters or fewer are rejected ("/ab" and "../", while "/abc"
// passes). Any candidate holding an excluded mark in any letter case is rejected too, so
// "list.jsp" falls to ".js". Absolute links pass only on the registrable domain or a subdomain, on
// the default port; the host is lowered and the path keeps its case.
TEST(AcceptHomeLink, FiltersThenResolvesAgainstTheHomePage) {
  const Text home = kRoot + "/";
  struct Case {
    const char* in;
    Text want;
  } cases[] = {
      // relative: length, marks, joining
      {"/", kRejected},
      {"ab", kRejected},
      {"/ab", kRejected},
      {"", kRejected},
      {"../", kRejected},
      {"/abc", kRoot + "/abc"},
      {"index.html", kRoot + "/index.html"},
      {"#top", kRejected},
      {"mailto:me@site.com", kRejected},
      {"javascript:void(0)", kRejected},
      {"JavaScript:go", kRejected},
      {"style.CSS", kRejected},
      {"app.js?v=2", kRejected},
      {"list.jsp", kRejected},
      {"logo.PNG", kRejected},
      {"a.ico", kRejected},
      {"b.gif", kRejected},
      {"c.jpg", kRejected},
      {"feed.xml", kRejected},
      {"a.html?q=1+2", kRejected},
      {"f(x).html", kRejected},
      {"a}.html", kRejected},
      {"<a class=", kRejected},
      {"list.php?a=1&amp;b=2", kRoot + "/list.php?a=1&amp;b=2"},
      // dot segments resolve; above the root ".." stays at the root
      {"./a.html", kRoot + "/a.html"},
      {"../a.html", kRoot + "/a.html"},
      {"../news/item.html", kRoot + "/news/item.html"},
      {"../evil.localhost:19299/pwn.html", kRoot + "/evil.localhost:19299/pwn.html"},
      // absolute: the site is the registrable domain and its subdomains, on its port
      {"http://www.site.com/a.html", "http://www.site.com/a.html"},
      {"http://news.site.com/a.html", "http://news.site.com/a.html"},
      {"http://site.com/a.html", "http://site.com/a.html"},
      {"http://WWW.SITE.COM/A.html", "http://www.site.com/A.html"},
      {"http://www.site.com", "http://www.site.com/"},
      {"https://www.site.com/secure.html", "https://www.site.com/secure.html"},
      {"http://www.site.com/./a.html", "http://www.site.com/a.html"},
      {"http://www.mysite.org/x", kRejected},
      {"http://other.org/site/a.html", kRejected},
      {"http://site.com.evil.org/a.html", kRejected},
      {"http://evilsite.com/a.html", kRejected},
      {"http://www.site.com:8080/a.html", kRejected},
      {"https://www.site.com:80/a.html", kRejected},
      {"http://www.site.com/app.js", kRejected},
      // "http" elsewhere than at the start does not make a candidate absolute
      {"search.php?u=http://other.org/", kRoot + "/search.php?u=http://other.org/"},
      {"http.client.html", kRoot + "/http.client.html"},
      // spaces around a link are not part of it; tabs and line breaks inside are dropped
      {" https://packaging.other.org/x/ ", kRejected},
      {"\t/abc\r\n", kRoot + "/abc"},
      {" index.html", kRoot + "/index.html"},
      {"/a\tb\n.html", kRoot + "/ab.html"},
      // other schemes are rejected
      {"file:///usr/share/doc/python3/html/index.html", kRejected},
      {"ftp://www.site.com/a.html", kRejected},
      {"tel:12345678", kRejected},
      {"data:text/html,site", kRejected},
      // "//" takes the page's scheme; "\" is "/" as in a browser
      {"//news.site.com/a.html", "http://news.site.com/a.html"},
      {"//other.org/site/a.html", kRejected},
      {"\\\\other.org/site/a.html", kRejected},
      {"/\\other.org/a.html", kRejected},
      {"sub\\page.html", kRoot + "/sub/page.html"},
      // user information never passes
      {"http://www.site.com\\@evil.localhost:19299/", kRejected},
      {"http://u:p@www.site.com/a.html", kRejected},
      {"http://evil.localhost:19001?x=site/page", kRejected},
      {"http://evil.localhost#site/page", kRejected},
  };
  // One resolver for the home page serves every case. "\\" counts as "/", so "\\\\other.org"
  // becomes a network path to another host and is rejected.
  const LinkResolver resolver(home, LinkCharset::kUtf8);
  for (const Case& c : cases) {
    EXPECT_EQ(Show(AcceptHomeLink(c.in, resolver, kSite)), c.want) << c.in;
  }
}

// For a single-label or IP site, only that exact host and port pass: no subdomain and no other
// port, not even the same host without its port. The decimal host 2130706433 is listed as
// 127.0.0.1.
TEST(AcceptPageLink, SingleLabelOrIpSiteIsThatHostAndPortOnly) {
  struct Case {
    const char* root;
    const char* in;
    Text want;
  } cases[] = {
      {"http://localhost:8080", "http://localhost:8080/a", "http://localhost:8080/a"},
      {"http://localhost:8080", "http://LOCALHOST:8080/a", "http://localhost:8080/a"},
      {"http://localhost:8080", "http://localhost/a", kRejected},
      {"http://localhost:8080", "http://www.localhost:8080/a", kRejected},
      {"http://localhost:8080", "http://notlocalhost:8080/a", kRejected},
      {"http://127.0.0.1:19201", "http://127.0.0.1:19201/a", "http://127.0.0.1:19201/a"},
      {"http://127.0.0.1:19201", "http://127.0.0.2:19201/a", kRejected},
      {"http://127.0.0.1:19201", "http://10.0.0.1:19201/a", kRejected},
      {"http://127.0.0.1:19201", "http://127.0.0.1:19202/a", kRejected},
      {"http://127.0.0.1:19201", "http://2130706433:19201/a", "http://127.0.0.1:19201/a"},
      {"http://127.0.0.1:19201", "http://localhost:19201/a", kRejected},
      {"http://[::1]:19201", "http://[::1]:19201/a", "http://[::1]:19201/a"},
      {"http://[::1]:19201", "/b.html", "http://[::1]:19201/b.html"},
      {"http://[::1]:19201", "http://[::2]:19201/a", kRejected},
  };
  for (const Case& c : cases) {
    // ASSERT_TRUE stops the test before *site is read if a root gives no site.
    const std::optional<Site> site = SiteOfRoot(c.root);
    ASSERT_TRUE(site) << c.root;
    // Each case resolves against its root plus "/", so "/b.html" joins to the bracketed IPv6 host.
    EXPECT_EQ(Accept(c.in, Text(c.root) + "/", *site), c.want) << c.root << " " << c.in;
  }
}

// With kPage at /d/e/p.html, "f.html" replaces the last segment, "?page=2" keeps p.html, and dot
// segments go from absolute links as well. "abc" falls to the length rule.
TEST(AcceptPageLink, ResolvesAgainstThePageByRfc3986) {
  struct Case {
    const char* in;
    Text want;
  } cases[] = {
      {"f.html", kRoot + "/d/e/f.html"},
      {"/f.html", kRoot + "/f.html"},
      {"./f.html", kRoot + "/d/e/f.html"},
      {"x/./f.html", kRoot + "/d/e/x/f.html"},
      {"../f.html", kRoot + "/d/f.html"},
      {"../../f.html", kRoot + "/f.html"},
      {"../../../../f.html", kRoot + "/f.html"},
      {"x/../f.html", kRoot + "/d/e/f.html"},
      {"?page=2", kRoot + "/d/e/p.html?page=2"},
      {"abc", kRejected},
      {"list.php?a=1&amp;b=2", kRoot + "/d/e/list.php?a=1&amp;b=2"},
      {"http://www.site.com/./a/./b.html", "http://www.site.com/a/b.html"},
      {"http://www.site.com/../a.html", "http://www.site.com/a.html"},
      {"//www.site.com/./g.html", "http://www.site.com/g.html"},
      {"file:///d/e/f.html", kRejected},
  };
  for (const Case& c : cases) EXPECT_EQ(Accept(c.in, kPage), c.want) << c.in;
  // A secure page keeps its scheme for "//" links.
  EXPECT_EQ(Accept("//cdn.site.com/f.html", "https://www.site.com/d/p.html"),
            "https://cdn.site.com/f.html");
}

// The complete mode's rule: the fragment is cut off instead of rejecting the link, short
// relative links are pages like any other, and every other excluded mark still rejects.
TEST(AcceptBrowserLink, CutsTheFragmentAndKeepsTheOtherMarks) {
  // Against kPage, "#top" and "" give the page itself, and "#a#b" is cut at the first "#". A "+"
  // only in the fragment no longer rejects, but "style.css#x" still does because ".css" lies
  // before the cut. Short links like "abc" pass.
  struct Case {
    const char* in;
    Text want;
  } cases[] = {
      {"src/lib.rs.html#L10", kRoot + "/d/e/src/lib.rs.html"},
      {"index_toc.html#SEC_Contents", kRoot + "/d/e/index_toc.html"},
      {"#top", kPage},
      {"", kPage},
      {"  ../  ", kRoot + "/d/"},
      {"a/", kRoot + "/d/e/a/"},
      {"/", kRoot + "/"},
      {"abc", kRoot + "/d/e/abc"},
      {"http://www.site.com/x.html#a#b", kRoot + "/x.html"},
      {"x.html?a=1#frag+ment", kRoot + "/d/e/x.html?a=1"},
      {"style.css#x", kRejected},
      {"app.js", kRejected},
      {"a.html?q=1+2", kRejected},
      {"mailto:a@b.c", kRejected},
      {"javascript:void(0)", kRejected},
      {"tel:123", kRejected},
      {"http://other.org/a.html", kRejected},
  };
  const LinkResolver resolver(kPage, LinkCharset::kUtf8);
  for (const Case& c : cases) {
    EXPECT_EQ(Show(AcceptBrowserLink(c.in, resolver, kSite)), c.want) << c.in;
  }
  // The default rule rejects what the complete mode takes.
  EXPECT_EQ(Accept("src/lib.rs.html#L10", kPage), kRejected);
  EXPECT_EQ(Accept("../", kPage), kRejected);
}

}  // namespace
}  // namespace tovren
