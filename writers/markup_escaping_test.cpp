/*
 * Checks the text-escaping helpers used by the sitemap writers: the XML link escaper, the
 * percent-encoder for high bytes, the XML read-length counter, and the HTML title and link
 * escapers. Each test walks a table of cases through one function and compares with EXPECT_EQ,
 * streaming the case name or input so a failure names its row.
 */
#include "writers/markup_escaping.h"

#include <gtest/gtest.h>

namespace tovren {
namespace {

// A lowercase "&amp;" already in a link is kept. Any other "&", including "&AMP;", "&lt;" or a
// cut-off "&am", gets escaped. '>' is escaped only where it ends "]]>". Control bytes are
// percent-encoded rather than turned into entities.
TEST(EscapeXmlLinkTest, KeepsEscapedAmpersandsAndEscapesTheRest) {
  struct Case {
    const char* name;
    Text in;
    Text want;
  } cases[] = {
      {"plain", "http://s.localhost/a/b.html", "http://s.localhost/a/b.html"},
      {"bare ampersand", "http://s.localhost/?a=1&b=2", "http://s.localhost/?a=1&amp;b=2"},
      {"two bare ampersands", "/?a=1&b=2&c=3", "/?a=1&amp;b=2&amp;c=3"},
      {"already escaped", "/?a=1&amp;b=2", "/?a=1&amp;b=2"},
      {"escaped and bare mixed", "/?a=1&amp;b=2&c=3", "/?a=1&amp;b=2&amp;c=3"},
      {"bare before escaped", "/?a=1&b=2&amp;c=3", "/?a=1&amp;b=2&amp;c=3"},
      {"upper-case entity is not XML", "/?a=1&AMP;b=2", "/?a=1&amp;AMP;b=2"},
      {"other entity is taken literally", "/?a&lt;b", "/?a&amp;lt;b"},
      {"ampersand at the end", "/?a=1&", "/?a=1&amp;"},
      {"cut-off entity", "/?a=1&am", "/?a=1&amp;am"},
      {"less-than", "/a<b", "/a&lt;b"},
      {"greater-than alone stays", "/a>b", "/a>b"},
      {"]]> is broken up", "/a]]>b", "/a]]&gt;b"},
      {"control bytes in address form", Text("/a\tb\x01" "c"), "/a%09b%01c"},
      {"Chinese bytes stay", "/\xD6\xD0\xCE\xC4?a&b", "/\xD6\xD0\xCE\xC4?a&amp;b"},
      {"quote and apostrophe stay", "/a'b\"c", "/a'b\"c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeXmlLink(c.in), c.want) << c.name;
  }
}

// Only bytes 0x80 and above change, each becoming "%" plus two upper-case hex digits. ASCII such
// as '?', '&' and '=' passes through, and empty input gives empty output.
TEST(PercentEncodeHighBytesTest, EncodesBytesFromHex80AsHeld) {
  struct Case {
    Text in;
    Text want;
  } cases[] = {
      {"http://s.localhost/a", "http://s.localhost/a"},
      {"/\xE4\xB8\xAD", "/%E4%B8%AD"},
      {"/\x80\xFF?x=\xAB&y", "/%80%FF?x=%AB&y"},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PercentEncodeHighBytes(c.in), c.want) << c.in;
  }
}

// The length an XML reader sees, which the schema's <loc> limit counts.
TEST(EscapeXmlTest, TextLengthCountsCharactersAsRead) {
  struct Case {
    Text in;
    int want;
  } cases[] = {
      {"", 0},
      {"http://a.localhost/", 19},
      {"a&amp;b", 3},
      {"&lt;&gt;&amp;", 3},
      {"/\xD6\xD0\xCE\xC4", 3},  // two Chinese characters
      {"%01x", 4},
      {EscapeXmlLink("/?a=1&b=2<]]>"), 13},
  };
  // The last case shows that escaping keeps the read length. "/?a=1&b=2<]]>" is 13 characters, and
  // its escaped form also reads back as 13, because each entity counts as one.
  for (const Case& c : cases) {
    EXPECT_EQ(XmlTextLength(c.in), c.want) << c.in;
  }
}

// Title and link follow different rules. The title turns '<' and '>' into entities but keeps
// quotes. The link turns '"' into "&quot;" but keeps a bare '&'. Both keep existing entities, and
// both leave bytes that form no character unchanged.
TEST(EscapeHtmlTest, TitlesCannotOpenTagsAndLinksCannotEndTheAttribute) {
  struct Case {
    const char* name;
    Text title, want_title;
    Text link, want_link;
  } cases[] = {
      {"plain", "\xD6\xD0\xCE\xC4 title", "\xD6\xD0\xCE\xC4 title", "/a?b=1&c=2", "/a?b=1&c=2"},
      {"tags in a title", "<script>x</script>", "&lt;script&gt;x&lt;/script&gt;", "/a", "/a"},
      {"entities stay", "A &amp; B &lt;", "A &amp; B &lt;", "/a&amp;b", "/a&amp;b"},
      {"quotes", "say \"hi\"", "say \"hi\"", "/a\"onmouseover=\"x", "/a&quot;onmouseover=&quot;x"},
      {"empty", "", "", "", ""},
      // The page is GBK: what GBK lacks (a Korean syllable, an emoji, a no-break space in
      // GB18030's four bytes) becomes a reference; GBK's own characters keep their bytes.
      {"characters gbk lacks", "\xD6\xD0 \x83\x36\x84\x33 \xA8\xA6 \x94\x39\xFC\x36\x81\x30\x84\x32<",
       "\xD6\xD0 &#xD55C; \xA8\xA6 &#x1F600;&#xA0;&lt;", "/\x83\x36\x84\x33\"", "/&#xD55C;&quot;"},
      {"pair gbk lacks", "\xFE\x50!", "&#x2E81;!", "/", "/"},
      {"euro sign in gbk's byte", "\xA2\xE3 \x80", "\x80 \x80", "/", "/"},
      {"bytes that are no character stay", "a\xFF\x81\x30" "b", "a\xFF\x81\x30" "b", "/\xFF", "/\xFF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EscapeHtmlTitle(c.title), c.want_title) << c.name;
    // Both escapers are checked on the same row, so one name tags either failure.
    EXPECT_EQ(EscapeHtmlLink(c.link), c.want_link) << c.name;
  }
}

}  // namespace
}  // namespace tovren
