// Tests of how the result table shows titles and links (window/readable_text.h).
#include "window/readable_text.h"

#include <gtest/gtest.h>

namespace tovren {
namespace {

struct Case {
  const char* in;    // UTF-8
  const char* want;  // UTF-8
};

TEST(ReadableTitle, DecodesReferencesAndFoldsSpacesAsABrowserDoes) {
  const Case cases[] = {
      {"", ""},
      {"关于我们 - 例子", "关于我们 - 例子"},
      {"A &amp; B", "A & B"},
      {"x &#8212; y &#x2014; z &#X41;", "x — y — z A"},
      {"&lt;b&gt; &quot;q&quot; &apos;a&apos; &hellip;&mdash;&middot;", "<b> \"q\" 'a' …—·"},
      {"&Sigma;&alpha; &rarr; &#x1F600;", "Σα → 😀"},
      // Legacy names without ";" count, as in browsers; unknown names stay.
      {"Tom &amp Jerry &copy 2020", "Tom & Jerry © 2020"},
      {"&foo; & &;", "&foo; & &;"},
      // Windows-1252 numbers, a zero and numbers out of range, as the HTML5 rules say.
      {"&#150;&#128;", "–€"},
      {"a&#0;b&#1114112;c&#xD800;d", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD" "c\xEF\xBF\xBD" "d"},
      // Tags are text inside a title; nothing in it can end the title early.
      {"<b>bold</b>", "<b>bold</b>"},
      {"x </title y> &amp; z", "x </title y> & z"},
      // Runs of spaces, tabs and line breaks (also encoded ones) become one space, none at
      // the ends; a no-break space is no such space.
      {"\r\n\t首页\r\n\t-  站点\r\n", "首页 - 站点"},
      {"a&#10;&#9;b", "a b"},
      {"&nbsp;x\xC2\xA0y", "\xC2\xA0x\xC2\xA0y"},
      {"  ", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadableTitle(QString::fromUtf8(c.in)).toStdString(), c.want) << c.in;
  }
}

TEST(ReadableLink, DecodesPercentEncodedUtf8WhereItIsValidAndPrintable) {
  const Case cases[] = {
      {"", ""},
      {"http://a.localhost/p1.html", "http://a.localhost/p1.html"},
      {"http://a.localhost/%E5%85%B3%E4%BA%8E.html", "http://a.localhost/关于.html"},
      {"http://a.localhost/%e5%85%b3?q=%E4%BA%8E", "http://a.localhost/关?q=于"},
      {"http://a.localhost/关于/%E5%85%B3", "http://a.localhost/关于/关"},
      {"/%F0%9F%98%80%C3%A9", "/😀é"},
      // ASCII escapes keep their meaning in the address and stay.
      {"/a%20b%2Fc%25d%3Fe%23f", "/a%20b%2Fc%25d%3Fe%23f"},
      {"/%E5%85%B3%20%E4%BA%8E", "/关%20于"},
      // Not UTF-8: percent-encoded GBK, overlong forms, surrogates, cut sequences.
      {"/%B9%D8%D3%DA", "/%B9%D8%D3%DA"},
      {"/%C0%AF%E0%80%AF", "/%C0%AF%E0%80%AF"},
      {"/%ED%A0%80", "/%ED%A0%80"},
      {"/%E5%85", "/%E5%85"},
      {"/%E5%85x%B3", "/%E5%85x%B3"},
      {"/%E5%85%B3%B3", "/关%B3"},
      {"/%B3%E5%85%B3", "/%B3关"},
      // Valid, but not shown as itself: controls, bidirectional marks, spaces, private use.
      {"/%C2%85%E2%80%AE%E2%80%8B", "/%C2%85%E2%80%AE%E2%80%8B"},
      {"/%C2%A0%E3%80%80", "/%C2%A0%E3%80%80"},
      {"/%EE%80%80", "/%EE%80%80"},
      // No escape at all.
      {"/100%", "/100%"},
      {"/%ZZ%4", "/%ZZ%4"},
      {"/%E5%8", "/%E5%8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadableLink(QString::fromUtf8(c.in)).toStdString(), c.want) << c.in;
  }
}

}  // namespace
}  // namespace tovren
