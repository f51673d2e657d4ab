// The robots.txt rules, tried on the examples of RFC 9309 and on the corners of its matching.
#include "crawler/robots_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace tovren {
namespace {

// One query of a table: the crawler name handed to Parse, the path handed to Allows and the answer
// expected.
struct Case {
  const char* agent;
  const char* path;
  bool allowed;
};

// Parses the file again for each case, since the agent may change between cases; the table name,
// agent and path go into the failure message to tell failing rows apart.
void ExpectRules(const char* name, const std::string& file, std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(RobotsRules::Parse(file, c.agent).Allows(c.path), c.allowed)
        << name << ": agent " << c.agent << ", path " << c.path;
  }
}

// RFC 9309, 5.1: four kinds of group, the "*" group for every crawler not named.
TEST(RobotsRules, SimpleExampleOfTheRfc) {
  // Four groups: "*", foobot, barbot and bazbot sharing one group, and quxbot with no rules; the
  // closing "EOF" line is an unknown record and adds nothing.
  const std::string file =
      "User-Agent: *\n"
      "Disallow: *.gif$\n"
      "Disallow: /example/\n"
      "Allow: /publications/\n"
      "\n"
      "User-Agent: foobot\n"
      "Disallow:/\n"
      "Allow:/example/page.html\n"
      "Allow:/example/allowed.gif\n"
      "\n"
      "User-Agent: barbot\n"
      "User-Agent: bazbot\n"
      "Disallow: /example/page.html\n"
      "\n"
      "User-Agent: quxbot\n"
      "\n"
      "EOF\n";
  // Worked cases: foobot on "/example/allowed.gif" matches Disallow "/" (1 character) and Allow
  // "/example/allowed.gif" (20), so Allow wins; quxbot is named, so the "*" group is unused and
  // nothing is disallowed; for Tovren "/x.gif?size=2" does not end in ".gif", so "*.gif$" misses.
  ExpectRules("5.1", file,
              {
                  {"foobot", "/example/page.html", true},
                  {"foobot", "/example/allowed.gif", true},
                  {"foobot", "/", false},
                  {"foobot", "/other.html", false},
                  {"FooBot", "/other.html", false},  // the token matches in any case
                  {"barbot", "/example/page.html", false},
                  {"bazbot", "/example/page.html", false},
                  {"bazbot", "/example/other.html", true},
                  {"bazbot", "/x.gif", true},
                  {"quxbot", "/example/page.html", true},  // a group without rules
                  {"quxbot", "/x.gif", true},
                  {"Tovren", "/x.gif", false},
                  {"Tovren", "/x.gif?size=2", true},  // "$" ends the pattern
                  {"Tovren", "/example/", false},
                  {"Tovren", "/example/a.html", false},
                  {"Tovren", "/publications/", true},
                  {"Tovren", "/publications/a.gif", true},  // "/publications/" is the longer pattern
                  {"Tovren", "/index.html", true},
              });
}

// RFC 9309, 5.2: the most specific (longest) match decides.
TEST(RobotsRules, LongestMatchOfTheRfc) {
  const std::string file =
      "User-Agent: foobot\n"
      "Allow: /example/page/\n"
      "Disallow: /example/page/disallowed.gif\n";
  // "/example/page/disallowed.gif" matches the 14-character Allow and the 28-character Disallow,
  // so the Disallow decides; Tovren finds neither a named nor a "*" group and gets no rules.
  ExpectRules("5.2", file,
              {
                  {"foobot", "/example/page/", true},
                  {"foobot", "/example/page/a.html", true},
                  {"foobot", "/example/page/disallowed.gif", false},
                  {"Tovren", "/example/page/disallowed.gif", true},  // no group applies
              });
}

// RFC 9309, 2.2.1: groups naming the same crawler are merged; other groups do not count.
TEST(RobotsRules, GroupsOfOneCrawlerAreMerged) {
  // Two groups name Tovren in different letter cases and forms, with a "*" group between them.
  const std::string file =
      "user-agent: Tovren\n"
      "disallow: /foo\n"
      "disallow: /bar\n"
      "\n"
      "user-agent: *\n"
      "disallow: /baz\n"
      "\n"
      "user-agent: tovren/2.0\n"
      "disallow: /qux\n";
  // Tovren's rules come from its two groups only, otherbot's from the "*" group only.
  ExpectRules("merged", file,
              {
                  {"Tovren", "/foo", false},
                  {"Tovren", "/bar/x", false},
                  {"Tovren", "/qux", false},
                  {"Tovren", "/baz", true},  // the "*" group is not used when one names us
                  {"otherbot", "/baz", false},
                  {"otherbot", "/foo", true},
              });
}

// RFC 9309, 2.2.2 and 2.2.3: ties, wildcards, the end anchor, comments and escapes.
TEST(RobotsRules, TiesWildcardsAnchorsCommentsAndEscapes) {
  struct Table {
    const char* name;
    const char* file;
    // Both sides are normalised before matching: a rule's raw UTF-8 bytes become "%E3%83%84", a
    // path's "%e3" becomes upper case, "%62%61%7A" decodes to "baz", and "%2F" stays escaped, so
    // "/a/b" does not match it.
    std::initializer_list<Case> cases;
  } tables[] = {
      {"allow wins a tie", "user-agent: *\ndisallow: /page\nallow: /page\n",
       {{"Tovren", "/page", true}, {"Tovren", "/page2", true}}},
      {"tie with wildcards", "user-agent: *\nallow: /a*\ndisallow: /*a\n",
       {{"Tovren", "/aaa", true}}},
      {"wildcard in the middle", "user-agent: *\ndisallow: /this/*/exactly\n",
       {{"Tovren", "/this/a/b/exactly", false},
        {"Tovren", "/this/exactly", true},
        {"Tovren", "/this/a/exactly/more", false}}},
      {"end anchor", "user-agent: *\ndisallow: /this/path/exactly$\n",
       {{"Tovren", "/this/path/exactly", false}, {"Tovren", "/this/path/exactly/", true}}},
      {"comment after a rule", "user-agent: * # everybody\ndisallow: /private # keep out\n",
       {{"Tovren", "/private/a", false}, {"Tovren", "/public", true}}},
      {"query is part of the path", "user-agent: *\ndisallow: /foo/bar?baz=quz\n",
       {{"Tovren", "/foo/bar?baz=quz", false}, {"Tovren", "/foo/bar", true}}},
      {"UTF-8 in a rule", "user-agent: *\ndisallow: /foo/bar/\xE3\x83\x84\n",
       {{"Tovren", "/foo/bar/%E3%83%84", false}, {"Tovren", "/foo/bar/%e3%83%84", false}}},
      {"escaped rule", "user-agent: *\ndisallow: /foo/bar/%E3%83%84\n",
       {{"Tovren", "/foo/bar/%E3%83%84", false}}},
      {"escaped unreserved characters", "user-agent: *\ndisallow: /foo/bar/%62%61%7A\n",
       {{"Tovren", "/foo/bar/baz", false}, {"Tovren", "/foo/bar/b%61z", false}}},
      {"escaped slash stays escaped", "user-agent: *\ndisallow: /a%2Fb\n",
       {{"Tovren", "/a/b", true}, {"Tovren", "/a%2fb", false}}},
      {"empty disallow allows", "user-agent: *\ndisallow:\n", {{"Tovren", "/", true}}},
      {"disallow everything", "user-agent: *\ndisallow: /\n",
       {{"Tovren", "/", false}, {"Tovren", "/a", false}, {"Tovren", "/robots.txt", true}}},
      {"CR line ends and keys in capitals", "USER-AGENT: *\rDISALLOW: /a\r\nAllow: /a/b\r",
       {{"Tovren", "/a/c", false}, {"Tovren", "/a/b", true}}},
      {"byte-order mark", "\xEF\xBB\xBFuser-agent: *\ndisallow: /a\n",
       {{"Tovren", "/a", false}}},
      {"rules before any user-agent line", "disallow: /a\nuser-agent: *\ndisallow: /b\n",
       {{"Tovren", "/a", true}, {"Tovren", "/b", false}}},
      {"sitemap line inside a group", "user-agent: *\nsitemap: /s.xml\ndisallow: /a\n",
       {{"Tovren", "/a", false}}},
      {"pattern without a leading slash", "user-agent: *\ndisallow: a\n",
       {{"Tovren", "/a", true}}},
      {"no file", "", {{"Tovren", "/a", true}}},
  };
  // Empty "disallow:" and "disallow: a" start with neither "/" nor "*", and a rule before any
  // user-agent line belongs to no group, so each leaves its path allowed.
  for (const Table& t : tables) ExpectRules(t.name, t.file, t.cases);
}

// The 31-byte start grows by 30-byte comment lines until it holds at least kRobotsParseLimit - 10
// bytes, so the two later disallow lines start at about the limit and the test expects neither to
// restrict anything.
TEST(RobotsRules, OnlyTheFirstPartOfAHugeFileCounts) {
  std::string file = "user-agent: *\ndisallow: /early\n";
  while (file.size() < kRobotsParseLimit - 10) file += "# filler filler filler filler\n";
  file += "disallow: /late-and-cut-in-the-middle\n";
  file += "disallow: /after\n";
  const RobotsRules rules = RobotsRules::Parse(file, "Tovren");
  EXPECT_FALSE(rules.Allows("/early"));
  EXPECT_TRUE(rules.Allows("/late"));  // the cut line is no rule "/late"
  EXPECT_TRUE(rules.Allows("/after"));
}

// DisallowAll blocks every path but /robots.txt, while a default-made RobotsRules, as for a
// missing file, blocks nothing.
TEST(RobotsRules, DisallowAllKeepsOnlyRobotsTxt) {
  const RobotsRules rules = RobotsRules::DisallowAll();
  EXPECT_FALSE(rules.Allows("/"));
  EXPECT_FALSE(rules.Allows("/index.html"));
  EXPECT_TRUE(rules.Allows("/robots.txt"));
  EXPECT_TRUE(RobotsRules().Allows("/anything"));
}

TEST(RobotsRules, PathAndOriginOfAnAddress) {
  struct AddressCase {
    const char* address;
    const char* path;
    const char* origin;
  } cases[] = {
      {"http://www.a.localhost:8080/x/y.html?q=1#top", "/x/y.html?q=1",
       "http://www.a.localhost:8080"},
      {"http://www.a.localhost", "/", "http://www.a.localhost"},
      {"HTTPS://WWW.A.localhost/", "/", "https://www.a.localhost"},
      {"http://a.localhost?q=1", "/?q=1", "http://a.localhost"},
      {"no address", "/", ""},
  };
  for (const AddressCase& c : cases) {
    EXPECT_EQ(RobotsPathOf(c.address), c.path) << c.address;
    EXPECT_EQ(RobotsOriginOf(c.address), c.origin) << c.address;
  }
}

// Worked cases: "0.5" gives 500 ms; a group naming Tovren hides the "*" group's 9; the merged
// "Tovren" and "tovren" groups give the larger of 1 and 3, 3000 ms; otherbot's 5, a delay before
// any group, "soon" and "-3" all give 0.
TEST(RobotsRules, CrawlDelayOfTheGroupsWhoseRulesCount) {
  struct Case {
    const char* name;
    const char* file;
    long long want_ms;
  } cases[] = {
      {"none", "User-agent: *\nDisallow: /x\n", 0},
      {"whole seconds", "User-agent: *\nCrawl-delay: 2\n", 2000},
      {"a fraction", "User-agent: *\ncrawl-DELAY: 0.5 # half\n", 500},
      {"our group wins over *", "User-agent: *\nCrawl-delay: 9\n\nUser-agent: Tovren\nCrawl-delay: 1\n", 1000},
      {"merged groups: the largest", "User-agent: Tovren\nCrawl-delay: 1\n\nUser-agent: tovren\nCrawl-delay: 3\n", 3000},
      {"another crawler's", "User-agent: otherbot\nCrawl-delay: 5\n\nUser-agent: *\nDisallow: /x\n", 0},
      {"before any group", "Crawl-delay: 5\nUser-agent: *\nDisallow: /x\n", 0},
      {"no number", "User-agent: *\nCrawl-delay: soon\n", 0},
      {"negative", "User-agent: *\nCrawl-delay: -3\n", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RobotsRules::Parse(c.file, "Tovren").CrawlDelay().count(), c.want_ms) << c.name;
  }
  // A Crawl-delay line belongs to its group: the next user-agent line starts a new one.
  const RobotsRules rules = RobotsRules::Parse(
      "User-agent: otherbot\nCrawl-delay: 5\nUser-agent: Tovren\nDisallow: /x\n", "Tovren");
  EXPECT_EQ(rules.CrawlDelay().count(), 0);
  EXPECT_FALSE(rules.Allows("/x"));
}

}  // namespace
}  // namespace tovren
