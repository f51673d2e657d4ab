// The text content of a page and its fingerprint: markup, scripts, styles and comments are no
// content; words are.
#include "store/text_fingerprint.h"

#include <gtest/gtest.h>

namespace tovren {
namespace {

// Each row pins one rule of TextContent. A tag separates words like a space ("A<b>B</b> C" gives
// "A B C"), but a comment does not ("a<!-- no -->b" gives "ab"). A '>' inside a quoted attribute
// does not end the tag, "</scripts>" does not close a script, and a '<' with no tag name after it
// stays as text.
TEST(TextFingerprintTest, TextContentIsWhatAReaderSees) {
  struct Case {
    const char* body;
    const char* want;
  } cases[] = {
      {"<html><head><title>Home</title></head><body><p>Hello   world</p></body></html>",
       "Home Hello world"},
      {"  \r\n\tplain\f text \n", "plain text"},
      {"<p>A<b>B</b> C</p>", "A B C"},
      {"<td>1</td><td>2</td>", "1 2"},
      {"a<!-- no -->b", "ab"},
      {"<a href=\"/x\" title=\"a > b\">link</a>", "link"},
      {"<a title='it\"s > here'>x</a>", "x"},
      {"<img alt=a>b", "b"},
      {"<!-- hidden --> shown <!--> <!---> too", "shown too"},
      {"<!DOCTYPE html><?xml version=\"1.0\"?>doc", "doc"},
      {"<script>document.write(\"<p>no</p>\")</script>yes", "yes"},
      {"<SCRIPT type=text/javascript>if (a < b) x();</Script >after", "after"},
      {"<style>p > a { color: red }</style><script>a</scripts>b</script>c", "c"},
      {"1 < 2 and 3 <4 </ 5 <", "1 < 2 and 3 <4 </ 5 <"},
      {"&amp; &lt;p&gt;", "&amp; &lt;p&gt;"},
      {"\xD6\xD0\xCE\xC4 <b>\xE4\xB8\xAD</b>", "\xD6\xD0\xCE\xC4 \xE4\xB8\xAD"},
      {"<p>unclosed <a href=\"x", "unclosed"},
      {"<script>never closed", ""},
      {"", ""},
  };
  // The body goes into the failure message so that a failure shows which row it came from, since
  // all rows share one assertion.
  for (const Case& c : cases) EXPECT_EQ(TextContent(c.body), c.want) << c.body;
}

// Each variant differs from the page only in markup, attribute values, scripts, styles, comments
// or white space, unless it changes a word of the visible text or of the title.
TEST(TextFingerprintTest, OnlyAChangeOfTheTextChangesTheFingerprint) {
  const std::string page =
      "<html><head><title>News</title><style>body{margin:0}</style></head><body>\n"
      "<form><input type=hidden name=csrf value=\"a81f\"></form>\n"
      "<p>The river rose by two metres.</p>\n</body></html>";
  struct Case {
    const char* what;
    std::string body;
    bool same;
  } cases[] = {
      {"the page itself", page, true},
      {"a new CSRF token",
       "<html><head><title>News</title><style>body{margin:0}</style></head><body>\n"
       "<form><input type=hidden name=csrf value=\"77c0\"></form>\n"
       "<p>The river rose by two metres.</p>\n</body></html>",
       true},
      {"a new ad script and style, reformatted",
       "<html><head><title>News</title><style>body{margin:1px}</style></head>\n<body>"
       "<script>showAd(42)</script><!-- ad slot 3 -->"
       "<form><input type=hidden name=csrf value=\"a81f\"></form>"
       "<p class=lead>The   river rose\n by two metres.</p></body></html>",
       true},
      {"a changed word",
       "<html><head><title>News</title><style>body{margin:0}</style></head><body>\n"
       "<form><input type=hidden name=csrf value=\"a81f\"></form>\n"
       "<p>The river rose by three metres.</p>\n</body></html>",
       false},
      {"a changed title",
       "<html><head><title>Old news</title><style>body{margin:0}</style></head><body>\n"
       "<form><input type=hidden name=csrf value=\"a81f\"></form>\n"
       "<p>The river rose by two metres.</p>\n</body></html>",
       false},
  };
  // 0 means "not known", so a real page must never hash to it.
  const std::uint64_t base = TextFingerprint(page);
  EXPECT_NE(base, 0u);
  // Only equality with the base is checked, so the test does not depend on the actual hash values.
  for (const Case& c : cases) EXPECT_EQ(TextFingerprint(c.body) == base, c.same) << c.what;
  // Even a body with no text content gets a known, non-zero fingerprint.
  EXPECT_NE(TextFingerprint(""), 0u);
}

}  // namespace
}  // namespace tovren
