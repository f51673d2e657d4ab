/*
 * Checks the HTML sitemap writer and its page text against exact bytes. The expected text is
 * assembled from the constants below: header, optional next-page item, link items, credit item,
 * then the closing or the paging line. It is compared with what WriteHtmlSitemap leaves in the
 * folder or what HtmlSitemapText returns. The split test expects NumberedLinks(n) to list kRoot/p1
 * .. kRoot/pN with titles t1 .. tN. Cases cover splitting at the per-file size, escaping, inputs
 * that write nothing, and folders that cannot be used.
 */
#include <gtest/gtest.h>

#include "writers/sitemap_texts.h"
#include "writers/sitemap_writers.h"
#include "writers/writers_test_support.h"

namespace tovren {
namespace {

using testing::Between;
using testing::CountOf;
using testing::FilesIn;
using testing::Links;
using testing::NumberedLinks;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

// GBK: 网站地图-SiteMap, 网址地图, 分页, 中文.
const std::string kHead =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\"\r\n"
    "\"http://www.w3.org/TR/html4/loose.dtd\">\r\n"
    "<html>\r\n<head>\r\n<title>\xCD\xF8\xD5\xBE\xB5\xD8\xCD\xBC-SiteMap</title>\r\n</head>\r\n"
    "<body><table width='760' align='center' bgcolor='#ffffff'><tr><td style='padding: 20px'>"
    "<li><a href=\"index.html\">\xCD\xF8\xD6\xB7\xB5\xD8\xCD\xBC</a></li>";
// The text of each next-page item; the page number is appended directly after it.
const std::string kMap = "\xCD\xF8\xD6\xB7\xB5\xD8\xCD\xBC";
const std::string kCreditItem =
    "<li><a href=\"http://www.tovren.example\"><strong>"
    "Tovren\xCD\xF8\xD5\xBE\xB5\xD8\xCD\xBC\xC9\xFA\xB3\xC9\xB9\xA4\xBE\xDF</strong></a></li>";
// Starts the paging line, which appears only when the site needs two or more pages.
const std::string kPaging = "<br><br>\xB7\xD6\xD2\xB3:";
// Ends every paging line; a one-page site never contains it.
const std::string kClosing = "</td></tr></table></body></html>";
const std::string kRoot = "http://s.localhost";

TEST(HtmlSitemapTest, OnePageByteForByte) {
  TempFolder folder;
  // The second link keeps its raw "&" inside the href, and its title keeps "&amp;" as held,
  // because the HTML escaping touches neither.
  const ListedSite lists = Links(kRoot, {{kRoot + "/", "\xD6\xD0\xCE\xC4"}, {kRoot + "/a?b=1&c=2", "A &amp; B"}});
  // With 500 links per file, two links fit on one page, so only index.html is written. It ends
  // with "</body></html>" and has no paging line.
  const WriteReport report = WriteHtmlSitemap(lists, 500, folder.path());
  EXPECT_TRUE(report.failed.empty());
  ASSERT_EQ(report.written, (std::vector<std::filesystem::path>{folder / "index.html"}));
  EXPECT_EQ(ReadFile(folder / "index.html"),
            kHead +
                "<li><a href=\"http://s.localhost/\">\xD6\xD0\xCE\xC4</a></li>"
                "<li><a href=\"http://s.localhost/a?b=1&c=2\">A &amp; B</a></li>" +
                kCreditItem + "</body></html>");
}

TEST(HtmlSitemapTest, TwoPagesByteForByte) {
  TempFolder folder;
  const ListedSite lists = Links(kRoot, {{kRoot + "/", "home"}, {kRoot + "/b", "B"}, {kRoot + "/c", "C"}});
  // With two links per file, three links make two pages: index.html holds the first two and links
  // on to sitemap1.html, which holds the third.
  WriteHtmlSitemap(lists, 2, folder.path());
  EXPECT_EQ(FilesIn(folder.path()), (std::set<std::string>{"index.html", "sitemap1.html"}));
  EXPECT_EQ(ReadFile(folder / "index.html"),
            kHead + "<li><a href=\"sitemap1.html\">" + kMap + "1</a></li>" +
                "<li><a href=\"http://s.localhost/\">home</a></li>"
                "<li><a href=\"http://s.localhost/b\">B</a></li>" +
                kCreditItem + "</body></html>" + kPaging +
                "<a href=\"index.html\">1</a> <a href=\"sitemap1.html\">2</a> " + kClosing);
  // The last page has no next-page item, and it goes straight from the credit item to the paging
  // line without the "</body></html>" that index.html carries.
  EXPECT_EQ(ReadFile(folder / "sitemap1.html"),
            kHead + "<li><a href=\"http://s.localhost/c\">C</a></li>" + kCreditItem + kPaging +
                "<a href=\"index.html\">1</a> <a href=\"sitemap1.html\">2</a> " + kClosing);
}

// Each case gives, per page, the expected next-page item and the (first position, count) share of
// links. For example, 1200 links at 500 per file give three files holding 1..500, 501..1000 and
// 1001..1200. Exactly 500 links still fit in index.html, and 501 need a second page that holds
// just one link.
TEST(HtmlSitemapTest, SplitsIntoPagesWithNextItemsAndPaging) {
  struct Case {
    int n;
    std::vector<std::string> files;
    std::vector<std::string> next_items;  // per page, "" for none
    std::vector<std::pair<int, int>> shares;
    std::string paging;                   // "" for none
  } cases[] = {
      {0, {}, {}, {}, ""},
      {1, {"index.html"}, {""}, {{1, 1}}, ""},
      {500, {"index.html"}, {""}, {{1, 500}}, ""},
      {501,
       {"index.html", "sitemap1.html"},
       {"<li><a href=\"sitemap1.html\">" + kMap + "1</a></li>", ""},
       {{1, 500}, {501, 1}},
       "<a href=\"index.html\">1</a> <a href=\"sitemap1.html\">2</a> " + kClosing},
      {1200,
       {"index.html", "sitemap1.html", "sitemap2.html"},
       {"<li><a href=\"sitemap1.html\">" + kMap + "1</a></li>",
        "<li><a href=\"sitemap2.html\">" + kMap + "2</a></li>", ""},
       {{1, 500}, {501, 500}, {1001, 200}},
       "<a href=\"index.html\">1</a> <a href=\"sitemap1.html\">2</a> <a href=\"sitemap2.html\">3</a> " +
           kClosing},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    const WriteReport report = WriteHtmlSitemap(NumberedLinks(c.n), 500, folder.path());
    EXPECT_TRUE(report.failed.empty());
    EXPECT_EQ(report.written.size(), c.files.size()) << "n=" << c.n;
    EXPECT_EQ(FilesIn(folder.path()), std::set<std::string>(c.files.begin(), c.files.end())) << "n=" << c.n;
    for (size_t f = 0; f < c.files.size(); ++f) {
      const std::string where = "n=" + std::to_string(c.n) + " " + c.files[f];
      const std::string text = ReadFile(folder / c.files[f]);
      ASSERT_EQ(text.substr(0, kHead.size()), kHead) << where;
      std::string body = text.substr(kHead.size());
      if (!c.next_items[f].empty()) {
        ASSERT_EQ(body.substr(0, c.next_items[f].size()), c.next_items[f]) << where;
        body = body.substr(c.next_items[f].size());
      }
      std::string want_links;
      // Positions are 1-based: share {501, 1} expects exactly the item for p501.
      const auto [first, size] = c.shares[f];
      for (int p = first; p < first + size; ++p) {
        const std::string n = std::to_string(p);
        want_links += "<li><a href=\"http://s.localhost/p" + n + "\">t" + n + "</a></li>";
      }
      ASSERT_EQ(body.substr(0, want_links.size()), want_links) << where;
      body = body.substr(want_links.size());
      ASSERT_EQ(body.substr(0, kCreditItem.size()), kCreditItem) << where;
      body = body.substr(kCreditItem.size());
      if (c.paging.empty()) {
        EXPECT_EQ(body, "</body></html>") << where;
      } else if (f == 0) {
        // index.html closes its body before the paging line; later pages do not.
        EXPECT_EQ(body, "</body></html>" + kPaging + c.paging) << where;
      } else {
        EXPECT_EQ(body, kPaging + c.paging) << where;
      }
      // The six CR LF pairs all sit in the header; the generated items and paging add none.
      EXPECT_EQ(CountOf(text, "\r\n"), 6) << where << ": line breaks only in the header";
    }
  }
}

TEST(HtmlSitemapTest, TitlesAndLinksCannotBreakTheMarkup) {
  struct Case {
    const char* name;
    std::string link, title;
    std::string want_item;
  } cases[] = {
      {"tag in a title", "/a", "<script>alert(1)</script>",
       "<li><a href=\"/a\">&lt;script&gt;alert(1)&lt;/script&gt;</a></li>"},
      {"entities kept", "/b&amp;c", "A &amp; B", "<li><a href=\"/b&amp;c\">A &amp; B</a></li>"},
      {"quote in a link", "/c\" onclick=\"x", "t", "<li><a href=\"/c&quot; onclick=&quot;x\">t</a></li>"},
      {"empty title", "/d", "", "<li><a href=\"/d\"></a></li>"},
      {"GBK as held", "/\xD6\xD0", "\xD6\xD0\xCE\xC4", "<li><a href=\"/\xD6\xD0\">\xD6\xD0\xCE\xC4</a></li>"},
      // The page stays GBK: a Korean syllable and an emoji (GB18030's four-byte codes) are
      // written as references a browser shows as the characters.
      {"characters GBK lacks", "/e", "\xD6\xD0 \x83\x36\x84\x33\x94\x39\xFC\x36",
       "<li><a href=\"/e\">\xD6\xD0 &#xD55C;&#x1F600;</a></li>"},
  };
  for (const Case& c : cases) {
    // Asks for page 1 of a one-link site directly, so the expected text is header, item, credit
    // and the plain closing.
    const std::string text = HtmlSitemapText(Links(kRoot, {{c.link, c.title}}), 500, 1);
    EXPECT_EQ(text, kHead + c.want_item + kCreditItem + "</body></html>") << c.name;
  }
}

// Files named outside the new set are never touched. An empty list or a split size of 0 writes
// nothing at all, while 501 links replace only index.html and sitemap1.html.
TEST(HtmlSitemapTest, NothingWrittenAndEarlierPagesLeftAlone) {
  struct Case {
    const char* name;
    int n;
    int per_file;
    std::set<std::string> want_files;
  } cases[] = {
      {"empty list", 0, 500, {"index.html", "sitemap5.html"}},
      {"no split size", 3, 0, {"index.html", "sitemap5.html"}},
      {"two pages leave page 6 alone", 501, 500, {"index.html", "sitemap1.html", "sitemap5.html"}},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    WriteFile(folder / "index.html", "earlier");
    WriteFile(folder / "sitemap5.html", "earlier");
    WriteHtmlSitemap(NumberedLinks(c.n), c.per_file, folder.path());
    EXPECT_EQ(FilesIn(folder.path()), c.want_files) << c.name;
    EXPECT_EQ(ReadFile(folder / "sitemap5.html"), "earlier") << c.name;
    // In these cases no page exists, so even index.html must keep its earlier text.
    if (c.n == 0 || c.per_file <= 0) {
      EXPECT_EQ(ReadFile(folder / "index.html"), "earlier") << c.name;
    }
  }
}

TEST(HtmlSitemapTest, PageThatCannotBeWrittenIsReported) {
  TempFolder folder;
  WriteFile(folder / "plain-file", "x");
  // The folder path is a regular file, so the failure is reported against index.html, the first
  // page of the set, and nothing is listed as written.
  const WriteReport report = WriteHtmlSitemap(NumberedLinks(2), 500, folder / "plain-file");
  EXPECT_TRUE(report.written.empty());
  ASSERT_EQ(report.failed.size(), 1u);
  EXPECT_EQ(report.failed[0].file, folder / "plain-file" / "index.html");
  EXPECT_EQ(report.failed[0].reason, "Not a directory");
}

TEST(HtmlSitemapTest, MissingFolderIsCreated) {
  TempFolder folder;
  // The missing folder is created, and both pages are reported in page order.
  const WriteReport report = WriteHtmlSitemap(NumberedLinks(501), 500, folder / "missing");
  EXPECT_TRUE(report.failed.empty());
  EXPECT_EQ(report.written, (std::vector<std::filesystem::path>{folder / "missing" / "index.html",
                                                                 folder / "missing" / "sitemap1.html"}));
  EXPECT_EQ(FilesIn(folder / "missing"), (std::set<std::string>{"index.html", "sitemap1.html"}));
}

}  // namespace
}  // namespace tovren
