// The page as an HTML5 parser reads it, for the complete mode: links in every quoting and
// letter case, escaped and commented markup as text, <base>, the canonical link and titles as
// a browser shows them.
#include "crawler/html_page.h"

#include <gtest/gtest.h>

namespace tovren {
namespace {

using Links = std::vector<std::string>;

TEST(ReadHtmlPage, LinksAsABrowserFindsThem) {
  struct Case {
    const char* name;
    const char* html;
    Links want;
  } cases[] = {
      {"double, single and no quotes", "<a href=\"a.html\">a</a><a href='b.html'>b</a><a href=c.html>c</a>",
       {"a.html", "b.html", "c.html"}},
      {"any letter case, spaces around =", "<A HREF=\"d.html\">d</A><a Href = \"e.html\">e</a>",
       {"d.html", "e.html"}},
      {"area of an image map", "<map><area shape=rect href=\"f.html\"></map>", {"f.html"}},
      {"references decoded", "<a href=\"g.php?a=1&amp;b=2&copy\">g</a>", {"g.php?a=1&b=2\xC2\xA9"}},
      {"escaped markup is text", "<p>&lt;a href=\"h.html\"&gt;</p>", {}},
      {"markup in a comment", "<!-- <a href=\"i.html\">i</a> -->", {}},
      {"markup in a script", "<script>document.write('<a href=\"j.html\">j</a>')</script>", {}},
      {"markup in a textarea", "<textarea><a href=\"k.html\">k</a></textarea>", {}},
      {"template content is inert", "<template><a href=\"l.html\">l</a></template>", {}},
      {"svg link is not an html link", "<svg><a href=\"m.html\"><text>m</text></a></svg>", {}},
      {"anchor without href", "<a name=\"top\">t</a><a href=\"\">self</a>", {""}},
      {"link and img are no links", "<link href=\"s.css\" rel=stylesheet><img src=\"p.png\">", {}},
      {"document order", "<body><a href=1></a><div><area href=2><a href=3></a></div><a href=4>", {"1", "2", "3", "4"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadHtmlPage(c.html).links, c.want) << c.name;
  }
}

TEST(ReadHtmlPage, TitleAsABrowserShowsIt) {
  struct Case {
    const char* name;
    const char* html;
    const char* want;
  } cases[] = {
      {"spaces kept between words", "<title>Objects for Type Hinting</title>", "Objects for Type Hinting"},
      {"white space collapsed and trimmed", "<title>\n  A \t&amp;\r\n  B  </title>", "A & B"},
      {"references decoded", "<title>&lt;x&gt; &#x4E2D; &nbsp;y</title>", "<x> \xE4\xB8\xAD \xC2\xA0y"},
      {"markup inside is text", "<title>a <b>b</b></title>", "a <b>b</b>"},
      {"the first title counts", "<title>one</title><title>two</title>", "one"},
      {"svg title is not the page's", "<body><svg><title>pic</title></svg></body>", ""},
      {"no title", "<p>none</p>", ""},
      {"two bytes are a title", "<title>DO</title>", "DO"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadHtmlPage(c.html).title, c.want) << c.name;
  }
}

TEST(ReadHtmlPage, BaseAndCanonical) {
  const HtmlPage page = ReadHtmlPage(
      "<head><base target=_top><base href=\"/docs/\"><base href=\"/other/\">"
      "<link rel=\"alternate\" href=\"/alt.html\">"
      "<link REL=\"Canonical\" href=\"/c.html\"><link rel=canonical href=/d.html></head>");
  EXPECT_EQ(page.base, "/docs/");
  EXPECT_EQ(page.canonical, "/c.html");

  const HtmlPage tokens = ReadHtmlPage("<link rel=\"nofollow canonical\" href=\"x.html\">");
  EXPECT_EQ(tokens.canonical, "x.html");
  const HtmlPage neither = ReadHtmlPage("<link rel=\"canonicalx\" href=\"y.html\"><base>");
  EXPECT_FALSE(neither.canonical);
  EXPECT_FALSE(neither.base);
}

TEST(ReadHtmlPage, DeepNestingAndEmptyInput) {
  // Deep enough that a recursive walk would need far more stack than a frame a level costs
  // to be caught by the sanitizers; the parser itself takes time that grows with the square
  // of the depth, so the depth stays moderate.
  std::string deep;
  for (int i = 0; i < 20000; ++i) deep += "<div>";
  deep += "<a href=\"deep.html\">x</a>";
  EXPECT_EQ(ReadHtmlPage(deep).links, Links{"deep.html"});
  EXPECT_TRUE(ReadHtmlPage("").links.empty());
  EXPECT_EQ(ReadHtmlPage(std::string("<title>a\0b</title>", 18)).title, "a\xEF\xBF\xBD" "b");
}

TEST(ShownTitle, CollapsesAsciiWhiteSpaceOnly) {
  EXPECT_EQ(ShownTitle("  a\t\n b \f\r"), "a b");
  // A no-break space is no white space to a title.
  EXPECT_EQ(ShownTitle("F.22.\xC2\xA0lo"), "F.22.\xC2\xA0lo");
  EXPECT_EQ(ShownTitle(""), "");
}

}  // namespace
}  // namespace tovren
