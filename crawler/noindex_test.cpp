// The noindex test on literal headers and pages.
#include "crawler/noindex.h"

#include <gtest/gtest.h>

#include <string>

namespace tovren {
namespace {

// Rows cover attribute order, letter case, quoting, a meta in the body and non-ASCII bytes before
// it. Comments, script text and escaped text are not read as elements. Directives are compared
// whole, so "noindexing" does not count.
TEST(Noindex, RobotsMetaElement) {
  struct Case {
    const char* name;
    std::string page;
    bool want;
  } cases[] = {
      {"plain", "<html><head><meta name=\"robots\" content=\"noindex\"></head></html>", true},
      {"attributes swapped, capitals",
       "<HTML><HEAD><META CONTENT=\"NoIndex, follow\" NAME=\"ROBOTS\"></HEAD></HTML>", true},
      {"single quotes and spaces", "<head><meta  content = 'follow,noindex' name = 'Robots' />",
       true},
      {"unquoted", "<head><meta name=robots content=noindex>", true},
      {"none means noindex", "<head><meta name=\"robots\" content=\"none\">", true},
      {"in the body", "<html><body><p>x</p><meta name=\"robots\" content=\"noindex\"></body>",
       true},
      {"after a charset of its own",
       "<head><meta charset=\"gbk\"><title>\xD6\xD0\xCE\xC4</title>"
       "<meta name=\"robots\" content=\"noindex\"></head>",
       true},
      {"after broken UTF-8", "<head><title>\xFF\xFE\xC3</title><meta name=\"robots\" "
                             "content=\"noindex\"></head>",
       true},
      {"index", "<head><meta name=\"robots\" content=\"index, follow\"></head>", false},
      {"nofollow only", "<head><meta name=\"robots\" content=\"nofollow\"></head>", false},
      {"a word that holds noindex", "<head><meta name=\"robots\" content=\"noindexing\">",
       false},
      {"another crawler", "<head><meta name=\"otherbot\" content=\"noindex\"></head>", false},
      {"another meta", "<head><meta name=\"description\" content=\"noindex\"></head>", false},
      {"inside a comment", "<head><!-- <meta name=\"robots\" content=\"noindex\"> --></head>",
       false},
      {"inside a script",
       "<head><script>var s='<meta name=\"robots\" content=\"noindex\">';</script></head>",
       false},
      {"as text", "<body>&lt;meta name=\"robots\" content=\"noindex\"&gt;</body>", false},
      {"empty page", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(MetaSaysNoindex(c.page), c.want) << c.name;
}

TEST(Noindex, MetaFoundFarIntoALargePage) {
  std::string page = "<html><head><title>Big</title></head><body>";
  while (page.size() < 300 * 1024) page += "<p>Some text of the page, and more of it.</p>\n";
  // The element follows more than 300 KiB of text. With 64 KiB chunks, it lies in the fifth chunk
  // (300 × 1024 / 65536 ≈ 4.7), so parsing must go past the first chunks.
  page += "<meta name=\"robots\" content=\"noindex\"></body></html>";
  EXPECT_TRUE(MetaSaysNoindex(page));
}

// Header names match in any case, and every X-Robots-Tag line is read. "max-snippet: 20" is a
// directive with a value, not a crawler name, so the noindex after it counts; "otherbot: noindex"
// does not.
TEST(Noindex, XRobotsTagHeader) {
  struct Case {
    const char* name;
    const char* headers;
    bool want;
  } cases[] = {
      {"plain", "HTTP/1.1 200 OK\r\nX-Robots-Tag: noindex\r\n\r\n", true},
      {"any case, in a list", "HTTP/1.1 200 OK\r\nx-robots-tag: nofollow, NOINDEX\r\n\r\n", true},
      {"none", "HTTP/1.1 200 OK\r\nX-Robots-Tag: none\r\n\r\n", true},
      {"second of two headers",
       "HTTP/1.1 200 OK\r\nX-Robots-Tag: nofollow\r\nX-Robots-Tag: noindex\r\n\r\n", true},
      {"with a directive that has a value",
       "HTTP/1.1 200 OK\r\nX-Robots-Tag: max-snippet: 20, noindex\r\n\r\n", true},
      {"for one crawler", "HTTP/1.1 200 OK\r\nX-Robots-Tag: otherbot: noindex\r\n\r\n", false},
      {"index", "HTTP/1.1 200 OK\r\nX-Robots-Tag: all\r\n\r\n", false},
      {"another header", "HTTP/1.1 200 OK\r\nX-Note: noindex\r\n\r\n", false},
      {"no headers", "", false},
  };
  for (const Case& c : cases) EXPECT_EQ(HeadersSayNoindex(c.headers), c.want) << c.name;
}

TEST(Noindex, PageAsksByHeaderOrByMeta) {
  FetchResult page;
  page.body = "<html><head><title>T</title></head></html>";
  // No headers and a body without a robots meta give false.
  EXPECT_FALSE(PageAsksNoindex(page));
  page.headers = "HTTP/1.1 200 OK\r\nX-Robots-Tag: noindex\r\n\r\n";
  EXPECT_TRUE(PageAsksNoindex(page));
  // Clearing the headers makes the last check rest on the body alone.
  page.headers.clear();
  page.body = "<meta name=robots content=noindex>";
  EXPECT_TRUE(PageAsksNoindex(page));
}

}  // namespace
}  // namespace tovren
