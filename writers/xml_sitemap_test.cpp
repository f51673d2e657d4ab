/*
 * Tests the XML sitemap writer end to end, along with the pieces that build its text. The links
 * are split into numbered urlset files, and every file but the last opens with an entry pointing
 * at the next one. An index lists the written files with their dates. Other tests cover each
 * link's priority, change frequency and last-modified day, the escaping and GB18030-to-UTF-8
 * conversion of addresses, and the dropping of addresses too long for a loc. When any step fails,
 * the earlier set must stay whole. Exact bytes are compared where the layout matters, and xmllint
 * checks well-formedness and schema validity when it is installed.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <ctime>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include "fetch/page_decoding.h"
#include "fetch/page_validators.h"
#include "writers/markup_escaping.h"
#include "writers/output_rules.h"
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

// The exact bytes every urlset file must start with: no byte-order mark, CRLF line ends, and the
// schema location split over two lines.
const std::string kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<urlset\r\n"
    "    xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\"\r\n"
    "    xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\r\n"
    "    xsi:schemaLocation=\"http://www.sitemaps.org/schemas/sitemap/0.9\r\n"
    "       http://www.sitemaps.org/schemas/sitemap/0.9/sitemap.xsd\">\r\n";
// Differs from kHeader only in the root element and the schema file it names.
const std::string kIndexHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
    "<sitemapindex\r\n"
    "    xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\"\r\n"
    "    xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\r\n"
    "    xsi:schemaLocation=\"http://www.sitemaps.org/schemas/sitemap/0.9\r\n"
    "       http://www.sitemaps.org/schemas/sitemap/0.9/siteindex.xsd\">\r\n";
const std::string kRoot = "http://s.localhost";  // L = 18

// Pins the date every file takes, so that whole files can be compared byte for byte.
DateSource FixedDate(const std::string& date) {
  return [date] { return date; };
}

// The four field texts of one url entry, exactly as written and so still escaped.
struct Entry {
  std::string loc, lastmod, changefreq, priority;
};

// The <url> entries of a file, in order; each must be laid out exactly as the writer's
// entry layout says.
std::vector<Entry> EntriesOf(const std::string& text) {
  std::vector<Entry> entries;
  // Each body runs from one url opening line to the next closing line; a chain entry is a url too,
  // so when present it comes back first.
  for (const std::string& body : Between(text, "<url>\r\n", "</url>\r\n")) {
    // Static, so the pattern is compiled only once. regex_match needs the whole body to be exactly
    // these four lines in this order, and the greedy groups cannot run across lines because .
    // matches no line terminator.
    static const std::regex layout(
        "<loc>(.*)</loc>\r\n<lastmod>(.*)</lastmod>\r\n<changefreq>(.*)</changefreq>\r\n"
        "<priority>(.*)</priority>\r\n");
    std::smatch m;
    // A body in any other layout is reported and skipped, so later count checks also see one entry
    // fewer.
    if (!std::regex_match(body, m, layout)) {
      ADD_FAILURE() << "entry not in the expected layout: " << body;
      continue;
    }
    entries.push_back(Entry{m[1], m[2], m[3], m[4]});
  }
  return entries;
}

// Every written XML file must be well-formed and, when its links are URIs, valid: a urlset
// against the Sitemaps 0.9 schema, sitemap_index.xml against the sitemap index schema.
void ExpectValidXml(const std::filesystem::path& file, bool check_schema = true) {
  // Without xmllint the checks are skipped with a note instead of failing, so the tests still run
  // where it is absent.
  if (!testing::HaveXmllint()) {
    std::cout << "xmllint is missing (package libxml2-utils): XML validity not checked\n";
    return;
  }
  // Xmllint passes on std::system's status, so zero means xmllint accepted the file.
  EXPECT_EQ(testing::Xmllint(file), 0) << file << " is not well-formed";
  if (check_schema) {
    // The index file is checked against the sitemap index schema and every other file against the
    // urlset schema; both paths are compile-time macros.
    const char* schema =
        file.filename() == "sitemap_index.xml" ? TOVREN_SITEINDEX_XSD : TOVREN_SITEMAP_XSD;
    EXPECT_EQ(testing::Xmllint(file, schema), 0) << file << " does not match " << schema;
  }
}

void ExpectAllValid(const WriteReport& report) {
  // Every path the writer reports as written must pass both checks.
  for (const auto& file : report.written) ExpectValidXml(file);
}

// Fixed date and three links, showing & escaping, conversion of the non-ASCII bytes to UTF-8, and
// priority by length. The root plus slash is L+1 and gets 1.00 hourly; the query link is L+10 and
// gets 0.5 weekly; the two-byte path is L+3 and gets 0.8 daily.
TEST(XmlSitemapTest, SmallFileByteForByte) {
  TempFolder folder;
  const ListedSite lists = Links(kRoot, {{kRoot + "/", "home"},
                                           {kRoot + "/a?x=1&y=2", "a"},
                                           {kRoot + "/\xD6\xD0", "zhong"}});
  const WriteReport report = WriteXmlSitemapDated(lists, 500, folder.path(), FixedDate("2024-03-05"));
  EXPECT_TRUE(report.failed.empty());
  // A single file carries no chain entry; the index is written after the urlset files and comes
  // last in the report.
  ASSERT_EQ(report.written, (std::vector<std::filesystem::path>{folder / "sitemap.xml",
                                                                 folder / "sitemap_index.xml"}));
  EXPECT_EQ(ReadFile(folder / "sitemap.xml"),
            kHeader +
                "<url>\r\n<loc>http://s.localhost/</loc>\r\n<lastmod>2024-03-05</lastmod>\r\n"
                "<changefreq>hourly</changefreq>\r\n<priority>1.00</priority>\r\n</url>\r\n"
                "<url>\r\n<loc>http://s.localhost/a?x=1&amp;y=2</loc>\r\n<lastmod>2024-03-05</lastmod>\r\n"
                "<changefreq>weekly</changefreq>\r\n<priority>0.5</priority>\r\n</url>\r\n"
                "<url>\r\n<loc>http://s.localhost/\xE4\xB8\xAD</loc>\r\n<lastmod>2024-03-05</lastmod>\r\n"
                "<changefreq>daily</changefreq>\r\n<priority>0.8</priority>\r\n</url>\r\n"
                "</urlset>");
  // The index names each file under the root's /sitemap/ path, with the date that file carried.
  EXPECT_EQ(ReadFile(folder / "sitemap_index.xml"),
            kIndexHeader +
                "<sitemap>\r\n<loc>http://s.localhost/sitemap/sitemap.xml</loc>\r\n"
                "<lastmod>2024-03-05</lastmod>\r\n</sitemap>\r\n"
                "</sitemapindex>");
  ExpectAllValid(report);
}

// Three links at two per file give two files; the date source advances one day per call, so each
// file's date shows which call it took.
TEST(XmlSitemapTest, ChainedFilesByteForByte) {
  TempFolder folder;
  const ListedSite lists = Links(kRoot, {{kRoot + "/", "home"}, {kRoot + "/b", "b"}, {kRoot + "/c", "c"}});
  int day = 23;
  // The first call returns the 24th and the second the 25th: one call per urlset file and none for
  // the index, which repeats the files' own dates.
  const WriteReport report = WriteXmlSitemapDated(lists, 2, folder.path(), [&day] {
    return DateText(2010, 7, ++day);
  });
  EXPECT_EQ(report.written, (std::vector<std::filesystem::path>{
                                folder / "sitemap.xml", folder / "sitemap1.xml",
                                folder / "sitemap_index.xml"}));
  // The chain entry to sitemap1.xml comes first, at 1.00 daily and with the file's date, ahead of
  // the file's two own links.
  EXPECT_EQ(ReadFile(folder / "sitemap.xml"),
            kHeader +
                "<url>\r\n<loc>http://s.localhost/sitemap/sitemap1.xml</loc>\r\n<lastmod>2010-07-24</lastmod>\r\n"
                "<changefreq>daily</changefreq>\r\n<priority>1.00</priority>\r\n</url>\r\n"
                "<url>\r\n<loc>http://s.localhost/</loc>\r\n<lastmod>2010-07-24</lastmod>\r\n"
                "<changefreq>hourly</changefreq>\r\n<priority>1.00</priority>\r\n</url>\r\n"
                "<url>\r\n<loc>http://s.localhost/b</loc>\r\n<lastmod>2010-07-24</lastmod>\r\n"
                "<changefreq>daily</changefreq>\r\n<priority>0.8</priority>\r\n</url>\r\n"
                "</urlset>");
  EXPECT_EQ(ReadFile(folder / "sitemap1.xml"),
            kHeader +
                "<url>\r\n<loc>http://s.localhost/c</loc>\r\n<lastmod>2010-07-25</lastmod>\r\n"
                "<changefreq>daily</changefreq>\r\n<priority>0.8</priority>\r\n</url>\r\n"
                "</urlset>");
  // The index lists the files of the set, each with the date it carries.
  EXPECT_EQ(ReadFile(folder / "sitemap_index.xml"),
            kIndexHeader +
                "<sitemap>\r\n<loc>http://s.localhost/sitemap/sitemap.xml</loc>\r\n"
                "<lastmod>2010-07-24</lastmod>\r\n</sitemap>\r\n"
                "<sitemap>\r\n<loc>http://s.localhost/sitemap/sitemap1.xml</loc>\r\n"
                "<lastmod>2010-07-25</lastmod>\r\n</sitemap>\r\n"
                "</sitemapindex>");
  ExpectAllValid(report);
}

// For each link count at 500 per file, this checks the written paths, the folder's contents, the
// index, each file's header and trailer, the chain entry and the share of numbered links.
TEST(XmlSitemapTest, SplitsIntoChainedFiles) {
  struct Case {
    int n;
    std::vector<std::string> files;   // written, in order
    std::vector<std::string> chains;  // chain address per file, "" for none
    std::vector<std::pair<int, int>> shares;
  } cases[] = {
      {0, {}, {}, {}},
      {1, {"sitemap.xml"}, {""}, {{1, 1}}},
      {500, {"sitemap.xml"}, {""}, {{1, 500}}},
      {501, {"sitemap.xml", "sitemap1.xml"}, {kRoot + "/sitemap/sitemap1.xml", ""}, {{1, 500}, {501, 1}}},
      {1200,
       {"sitemap.xml", "sitemap1.xml", "sitemap2.xml"},
       {kRoot + "/sitemap/sitemap1.xml", kRoot + "/sitemap/sitemap2.xml", ""},
       {{1, 500}, {501, 500}, {1001, 200}}},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    ListedSite lists = NumberedLinks(c.n);
    // Every link of every file is escaped the same way.
    if (c.n > 0) lists.rows.back().address += "?a=1&b=2";
    const WriteReport report = WriteXmlSitemapDated(lists, 500, folder.path(), FixedDate("2024-03-05"));
    EXPECT_TRUE(report.failed.empty()) << "n=" << c.n;
    std::vector<std::filesystem::path> want_written;
    for (const auto& name : c.files) want_written.push_back(folder / name);
    // The index is written only when some urlset file is, and it always follows them in the
    // report.
    if (c.n > 0) want_written.push_back(folder / "sitemap_index.xml");
    EXPECT_EQ(report.written, want_written) << "n=" << c.n;
    std::set<std::string> want_files(c.files.begin(), c.files.end());
    if (c.n > 0) want_files.insert("sitemap_index.xml");
    EXPECT_EQ(FilesIn(folder.path()), want_files) << "n=" << c.n;
    if (c.n > 0) {
      // The index: one <sitemap> per file of the set, in order.
      const std::string index = ReadFile(folder / "sitemap_index.xml");
      std::vector<std::string> want_locs;
      for (const auto& name : c.files) want_locs.push_back(kRoot + "/sitemap/" + name);
      EXPECT_EQ(Between(index, "<loc>", "</loc>"), want_locs) << "n=" << c.n;
      // Each index entry carries the fixed date, one entry per file.
      EXPECT_EQ(CountOf(index, "<lastmod>2024-03-05</lastmod>"), static_cast<int>(c.files.size()));
      ExpectValidXml(folder / "sitemap_index.xml");
    }

    for (size_t f = 0; f < c.files.size(); ++f) {
      const std::string text = ReadFile(folder / c.files[f]);
      const std::string where = "n=" + std::to_string(c.n) + " " + c.files[f];
      // Compares the leading bytes with kHeader, so any byte-order mark in front fails the check.
      EXPECT_EQ(text.substr(0, kHeader.size()), kHeader) << where << ": header, no byte-order mark";
      // Guards the substr below against a file shorter than the trailer; the file must end on the
      // closing tag with no line end after it.
      ASSERT_GE(text.size(), 9u);
      EXPECT_EQ(text.substr(text.size() - 9), "</urlset>") << where;
      std::vector<Entry> entries = EntriesOf(text);
      size_t next = 0;
      // Every file but the last opens with the chain entry to the next file; next then skips it so
      // the share is checked on its own.
      if (!c.chains[f].empty()) {
        ASSERT_FALSE(entries.empty()) << where;
        EXPECT_EQ(entries[0].loc, c.chains[f]) << where;
        EXPECT_EQ(entries[0].priority, "1.00") << where;
        EXPECT_EQ(entries[0].changefreq, "daily") << where;
        next = 1;
      }
      const auto [first, size] = c.shares[f];
      // The site's own addresses only: no entry for another host.
      ASSERT_EQ(entries.size(), next + static_cast<size_t>(size)) << where;
      for (int i = 0; i < size; ++i) {
        const int position = first + i;
        std::string want = "http://s.localhost/p" + std::to_string(position);
        // Only the last position carries the query, and its & must appear escaped.
        if (position == c.n) want += "?a=1&amp;b=2";
        EXPECT_EQ(entries[next + static_cast<size_t>(i)].loc, want) << where << " position " << position;
      }
      ExpectValidXml(folder / c.files[f]);
    }
  }
}

// Empty list, zero split size and negative split size: nothing is written, nothing fails, the
// existing sitemap.xml keeps its bytes and no index appears.
TEST(XmlSitemapTest, NothingWrittenForEmptyListOrNoSplitSize) {
  struct Case {
    const char* name;
    int n;
    int per_file;
  } cases[] = {{"empty list", 0, 500}, {"no split size", 10, 0}, {"negative split size", 10, -5}};
  for (const Case& c : cases) {
    TempFolder folder;
    WriteFile(folder / "sitemap.xml", "earlier run");
    const WriteReport report = WriteXmlSitemap(NumberedLinks(c.n), c.per_file, folder.path());
    EXPECT_TRUE(report.written.empty()) << c.name;
    EXPECT_TRUE(report.failed.empty()) << c.name;
    EXPECT_EQ(ReadFile(folder / "sitemap.xml"), "earlier run") << c.name;
    EXPECT_EQ(FilesIn(folder.path()), std::set<std::string>{"sitemap.xml"}) << c.name;
  }
}

TEST(XmlSitemapTest, HigherNumberedFileOfAnEarlierRunIsLeftAlone) {
  TempFolder folder;
  WriteFile(folder / "sitemap3.xml", "from a longer run");
  // 501 links give two files; sitemap3.xml from before is neither removed nor rewritten.
  WriteXmlSitemap(NumberedLinks(501), 500, folder.path());
  EXPECT_EQ(FilesIn(folder.path()), (std::set<std::string>{"sitemap.xml", "sitemap1.xml", "sitemap3.xml",
                                                           "sitemap_index.xml"}));
  EXPECT_EQ(Between(ReadFile(folder / "sitemap_index.xml"), "<loc>", "</loc>"),
            (std::vector<std::string>{kRoot + "/sitemap/sitemap.xml", kRoot + "/sitemap/sitemap1.xml"}))
      << "the index lists only the files this run wrote";
  EXPECT_EQ(ReadFile(folder / "sitemap3.xml"), "from a longer run");
}

TEST(XmlSitemapTest, PriorityFollowsTheLinkLengthAgainstTheSiteRoot) {
  struct Case {
    std::string link;
    const char* priority;
    const char* frequency;
  } cases[] = {
      {"x", "1.00", "hourly"},
      {kRoot, "1.00", "hourly"},                          // L
      {kRoot + "/", "1.00", "hourly"},                    // L + 1
      {kRoot + "/a", "0.8", "daily"},                     // L + 2
      {kRoot + "/\xD6\xD0", "0.8", "daily"},              // L + 3: 中 counts two bytes
      {kRoot + "/abcdef", "0.8", "daily"},                // L + 7
      {kRoot + "/abcd\xD6\xD0", "0.8", "daily"},          // L + 7
      {kRoot + "/abcdefg", "0.5", "weekly"},              // L + 8
      {kRoot + "/abcde\xD6\xD0", "0.5", "weekly"},        // L + 8
      {kRoot + "/abcde&", "0.8", "daily"},                // L + 7 as listed, longer once escaped
      {kRoot + "/some/deeper/page.html", "0.5", "weekly"},
  };
  ListedSite lists;
  lists.site_root = kRoot;
  // Only the address and title are given; the remaining members of ListedPage take their defaults.
  for (const Case& c : cases) lists.rows.push_back(ListedPage{c.link, "t"});
  // File 1 of a 500-per-file split holds all eleven links with no chain entry, so the entries line
  // up with the cases in order.
  const std::vector<Entry> entries = EntriesOf(XmlSitemapText(XmlSetLinks(lists), 500, 1, "2024-03-05"));
  ASSERT_EQ(entries.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(entries[i].priority, cases[i].priority) << cases[i].link;
    EXPECT_EQ(entries[i].changefreq, cases[i].frequency) << cases[i].link;
    // The length is the raw byte count as listed, before escaping or conversion.
    const XmlPriority p = PriorityForLength(static_cast<int>(cases[i].link.size()), 18);
    EXPECT_STREQ(p.priority, cases[i].priority) << cases[i].link;
  }
}

TEST(XmlSitemapTest, DateFormatAndOneDatePerFile) {
  struct Case {
    int year, month, day;
    const char* want;
  } cases[] = {{2024, 3, 5, "2024-03-05"}, {2010, 7, 24, "2010-07-24"}, {1999, 12, 31, "1999-12-31"}};
  // DateText zero-pads month and day to the YYYY-MM-DD form.
  for (const Case& c : cases) EXPECT_EQ(DateText(c.year, c.month, c.day), c.want) << c.want;

  // The local date: compare with the clock read before and after (a midnight in between
  // gives one of the two).
  auto today = [] {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills a caller-owned tm; tm_year counts from 1900 and tm_mon from 0, hence the
    // offsets.
    localtime_r(&now, &local);
    return DateText(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  };
  const std::string before = today();
  const std::string got = LocalDateText();
  const std::string after = today();
  // Reading the clock before and after LocalDateText brackets it, so a date change between the
  // calls still matches one of the two.
  EXPECT_TRUE(got == before || got == after) << got;
  EXPECT_TRUE(std::regex_match(got, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}"))) << got;

  // Each file takes the date anew; all entries of one file carry the same date.
  TempFolder folder;
  int calls = 0;
  // 1200 links at 500 give three files; the date source counts its calls and returns days 1, 2 and
  // 3 in turn.
  WriteXmlSitemapDated(NumberedLinks(1200), 500, folder.path(),
                       [&calls] { return DateText(2024, 3, ++calls); });
  // One date call per urlset file and none for the index.
  EXPECT_EQ(calls, 3);
  const char* names[] = {"sitemap.xml", "sitemap1.xml", "sitemap2.xml"};
  for (int f = 0; f < 3; ++f) {
    const std::string want = DateText(2024, 3, f + 1);
    for (const Entry& e : EntriesOf(ReadFile(folder / names[f]))) {
      // ASSERT ends the test at the first mismatch, so one wrong file reports only once.
      ASSERT_EQ(e.lastmod, want) << names[f];
    }
  }
}

// Each page's <lastmod> tells when it changed: its server's Last-Modified day when that is a
// valid date not in the future, else the day the crawl store saw its content change, else the
// day the file is written.
TEST(XmlSitemapTest, EachPageCarriesTheDayItLastChanged) {
  const std::time_t now = 1735732800;      // 2025-01-01 12:00:00 UTC
  const std::int64_t changed = 1717243200;  // 2024-06-01 12:00:00 UTC
  // The change time's day in local time, because the store fallback follows the local calendar
  // while the header case uses its UTC day.
  const std::string changed_day = [&] {
    const std::time_t t = changed;
    std::tm local{};
    localtime_r(&t, &local);
    return DateText(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  }();
  // With now fixed, a header one second past now falls back to the file date when the store has no
  // change time. An unparseable, empty or far-future header with a store time gives changed_day.
  struct Case {
    const char* last_modified;
    std::int64_t changed;
    std::string want;
  } cases[] = {
      {"Tue, 05 Mar 2024 12:00:00 GMT", 0, "2024-03-05"},
      {"Tue, 05 Mar 2024 23:59:59 GMT", changed, "2024-03-05"},  // the header wins; its day in UTC
      {"Wed, 01 Jan 2025 12:00:00 GMT", 0, "2025-01-01"},        // exactly now is not the future
      {"Wed, 01 Jan 2025 12:00:01 GMT", 0, "2030-07-24"},        // future: the file's date
      {"Thu, 01 Jan 2099 00:00:00 GMT", changed, changed_day},
      {"yesterday", changed, changed_day},
      {"", changed, changed_day},
      {"", 0, "2030-07-24"},
  };
  ListedSite lists;
  lists.site_root = kRoot;
  for (size_t i = 0; i < std::size(cases); ++i) {
    ListedPage row{kRoot + "/p" + std::to_string(i) + ".html", "t"};
    // As the crawl keeps it: the time the header names, 0 for none or no date.
    row.last_modified = HttpDateOf(cases[i].last_modified).value_or(0);
    row.changed = cases[i].changed;
    lists.rows.push_back(row);
  }
  // now is passed in, so the future-date cases do not depend on the real clock.
  const XmlLinks set = XmlSetLinks(lists, now);
  // The file date only shows where neither the header nor the store gave a day.
  const std::vector<Entry> entries = EntriesOf(XmlSitemapText(set, 500, 1, "2030-07-24"));
  ASSERT_EQ(entries.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(entries[i].lastmod, cases[i].want) << cases[i].last_modified << " " << cases[i].changed;
  }

  // Split over files, each link keeps its own date; the written files stay valid.
  TempFolder folder;
  // Eight links at three per file give three files of 3, 3 and 2 links; the loc filter below drops
  // the chain entries, whose paths hold no "/p".
  WriteXmlSitemapDated(lists, 3, folder.path(), FixedDate("2030-07-24"));
  std::vector<std::string> got;
  for (const char* name : {"sitemap.xml", "sitemap1.xml", "sitemap2.xml"}) {
    ExpectValidXml(folder / name);
    for (const Entry& e : EntriesOf(ReadFile(folder / name))) {
      if (e.loc.find("/p") != std::string::npos) got.push_back(e.lastmod);
    }
  }
  ASSERT_EQ(got.size(), std::size(cases));
  // Case 0 keeps the header day in the first file and case 4 keeps the store day in the second,
  // though both files carry the same file date.
  EXPECT_EQ(got[0], "2024-03-05");
  EXPECT_EQ(got[4], changed_day);
}

// Links that would break the XML: every file must still be well-formed and valid.
TEST(XmlSitemapTest, AwkwardLinksGiveWellFormedFiles) {
  // A bare & becomes &amp; but an existing lowercase &amp; is kept, while an uppercase &AMP; is
  // escaped again. < becomes &lt; but > and quotes stay, a control byte is percent-encoded, and
  // non-ASCII bytes are converted to UTF-8.
  struct Case {
    std::string link;
    std::string want_loc;  // as written (UTF-8)
  } cases[] = {
      {kRoot + "/?a=1&b=2", kRoot + "/?a=1&amp;b=2"},
      {kRoot + "/?a=1&amp;b=2", kRoot + "/?a=1&amp;b=2"},
      {kRoot + "/?a=1&amp;b=2&c=3", kRoot + "/?a=1&amp;b=2&amp;c=3"},
      {kRoot + "/?a=1&AMP;b=2", kRoot + "/?a=1&amp;AMP;b=2"},
      {kRoot + "/a<b>c", kRoot + "/a&lt;b>c"},
      {kRoot + "/a\x01" "b", kRoot + "/a%01b"},
      {kRoot + "/it's\"q\"", kRoot + "/it's\"q\""},
      {kRoot + "/\xD6\xD0\xCE\xC4.html", kRoot + "/\xE4\xB8\xAD\xE6\x96\x87.html"},
  };
  ListedSite lists;
  lists.site_root = kRoot + "/?s=1&t";  // an ampersand in the chain entry's address too
  for (const Case& c : cases) lists.rows.push_back(ListedPage{c.link, "t"});
  TempFolder folder;
  // Eight links at three per file give three urlset files plus the index, four paths in all.
  const WriteReport report = WriteXmlSitemap(lists, 3, folder.path());
  ASSERT_EQ(report.written.size(), 4u);
  EXPECT_TRUE(report.failed.empty());
  // Chain and index addresses are the site root with /sitemap/ and the file name appended, escaped
  // like any link.
  EXPECT_EQ(Between(ReadFile(folder / "sitemap_index.xml"), "<loc>", "</loc>").at(0),
            kRoot + "/?s=1&amp;t/sitemap/sitemap.xml");
  ExpectValidXml(folder / "sitemap_index.xml");
  std::vector<std::string> locs;
  for (int k = 1; k <= 3; ++k) {
    const auto file = folder / XmlSitemapFileName(k);
    const std::string text = ReadFile(file);
    for (const Entry& e : EntriesOf(text)) locs.push_back(e.loc);
    ExpectValidXml(file);
  }
  // Two chain entries, in the first two files; the loop below skips them by path and checks the
  // rest in case order.
  ASSERT_EQ(locs.size(), std::size(cases) + 2 /* chains */);
  EXPECT_EQ(locs[0], kRoot + "/?s=1&amp;t/sitemap/sitemap1.xml");
  size_t i = 0;
  for (const std::string& loc : locs) {
    if (loc.find("/sitemap/sitemap") != std::string::npos) continue;
    ASSERT_LT(i, std::size(cases));
    EXPECT_EQ(loc, cases[i].want_loc) << cases[i].link;
    ++i;
  }
  EXPECT_EQ(i, std::size(cases));
}

// "]]>" may not stand in XML text. A "]" is not allowed in an address's path, so the schema's
// anyURI rejects such a link whatever the writer does; the file must still be well-formed.
TEST(XmlSitemapTest, CdataEndInALinkIsEscaped) {
  TempFolder folder;
  WriteXmlSitemap(Links(kRoot, {{kRoot + "/a]]>b", "t"}}), 500, folder.path());
  const std::vector<Entry> entries = EntriesOf(ReadFile(folder / "sitemap.xml"));
  ASSERT_EQ(entries.size(), 1u);
  // Only the > of the sequence is escaped; the brackets stay as they are.
  EXPECT_EQ(entries[0].loc, kRoot + "/a]]&gt;b");
  ExpectValidXml(folder / "sitemap.xml", /*check_schema=*/false);
}

// A link that is no GB18030 text (raw UTF-8 bytes from a page) must neither drop the whole file nor
// keep a stale one: it is written percent-encoded, the other links as usual.
TEST(XmlSitemapTest, LinkThatIsNotGbkIsPercentEncoded) {
  TempFolder folder;
  WriteFile(folder / "sitemap.xml", "earlier good file");
  WriteFile(folder / "sitemap1.xml", "earlier good file");
  const std::string bad = kRoot + "/\xE4\xB8\xAD/x";  // E4 B8 is a GBK pair, AD 2F is not
  const ListedSite lists = Links(kRoot, {{kRoot + "/\xD6\xD0", "t"},
                                           {kRoot + "/a&b", "t"},
                                           {bad, "t"},
                                           {kRoot + "/\xD6\xD0\xCE\xC4", "t"}});
  // Four links at three per file: the first file holds a chain entry and three links, the second
  // holds the fourth link.
  const WriteReport report = WriteXmlSitemapDated(lists, 3, folder.path(), FixedDate("2024-03-05"));
  EXPECT_TRUE(report.failed.empty());
  ASSERT_EQ(report.written.size(), 3u);

  const std::vector<Entry> first = EntriesOf(ReadFile(folder / "sitemap.xml"));
  ASSERT_EQ(first.size(), 4u);
  // first[0] is the chain entry, so the listed links start at index 1; this one is converted to
  // UTF-8.
  EXPECT_EQ(first[1].loc, kRoot + "/\xE4\xB8\xAD");
  EXPECT_EQ(first[2].loc, kRoot + "/a&amp;b");
  // Only the link that fails conversion is percent-encoded, byte by byte, while its neighbours in
  // the same file are converted and escaped as usual.
  EXPECT_EQ(first[3].loc, kRoot + "/%E4%B8%AD/x");
  EXPECT_EQ(first[3].priority, "0.8") << "the length counts the link as listed (L + 6)";
  ExpectValidXml(folder / "sitemap.xml");

  // The next file has no bad link and is converted as usual.
  const std::vector<Entry> second = EntriesOf(ReadFile(folder / "sitemap1.xml"));
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].loc, kRoot + "/\xE4\xB8\xAD\xE6\x96\x87");
}

TEST(XmlSitemapTest, SiteRootThatIsNotGbkIsPercentEncodedInTheChain) {
  // Builds the bytes without writing files; the byte in the root that fails conversion is
  // percent-encoded in every chain and index address, and the failure text stays empty.
  ListedSite lists = NumberedLinks(3);
  lists.site_root = "http://s.localhost/\xFF";
  // Two per file over three links means file 1 carries a chain entry.
  const XmlFileBytes file = XmlSitemapBytes(XmlSetLinks(lists), 2, 1, "2024-03-05");
  EXPECT_EQ(file.failure, "");
  EXPECT_EQ(EntriesOf(file.bytes).at(0).loc, "http://s.localhost/%FF/sitemap/sitemap1.xml");
  // The index takes the root and one date per file, and writes one loc for each date.
  const XmlFileBytes index = XmlIndexBytes(lists.site_root, {"2024-03-05", "2024-03-05"});
  EXPECT_EQ(index.failure, "");
  EXPECT_EQ(Between(index.bytes, "<loc>", "</loc>"),
            (std::vector<std::string>{"http://s.localhost/%FF/sitemap/sitemap.xml",
                                      "http://s.localhost/%FF/sitemap/sitemap1.xml"}));
}

// When a file's text cannot be made into UTF-8 at all, the earlier file stays and the
// failure is reported.
TEST(XmlSitemapTest, UnconvertibleFileKeepsTheEarlierFile) {
  TempFolder folder;
  WriteFile(folder / "sitemap.xml", "earlier good file");
  // A date that cannot be converted makes the first file fail as a whole.
  const WriteReport report = WriteXmlSitemapDated(NumberedLinks(2), 500, folder.path(), FixedDate("\xFF"));
  // No index is written either, and the failure names the file that could not be replaced.
  EXPECT_TRUE(report.written.empty());
  ASSERT_EQ(report.failed.size(), 1u);
  EXPECT_EQ(report.failed[0].file, folder / "sitemap.xml");
  EXPECT_EQ(report.failed[0].reason, "the text cannot be converted from GB18030 to UTF-8");
  EXPECT_EQ(ReadFile(folder / "sitemap.xml"), "earlier good file");
}

TEST(XmlSitemapTest, MissingFolderIsCreatedOrTheFailureReported) {
  TempFolder folder;
  // A regular file where a folder or parent is expected drives the two failure cases.
  WriteFile(folder / "not-a-folder", "x");
  struct Case {
    const char* name;
    std::filesystem::path target;
    const char* reason;  // "" for success
  } cases[] = {
      {"missing folder", folder / "sitemap", ""},
      {"missing folder and parent", folder / "www" / "sitemap", ""},
      {"folder is a regular file", folder / "not-a-folder", "Not a directory"},
      {"parent is a regular file", folder / "not-a-folder" / "sitemap", "Not a directory"},
  };
  for (const Case& c : cases) {
    const WriteReport report = WriteXmlSitemap(NumberedLinks(501), 500, c.target);
    // An empty reason marks a case that must succeed.
    if (*c.reason == '\0') {
      EXPECT_TRUE(report.failed.empty()) << c.name;
      // Created folders, including one whose parent was missing too, receive the whole set.
      EXPECT_EQ(FilesIn(c.target), (std::set<std::string>{"sitemap.xml", "sitemap1.xml", "sitemap_index.xml"}))
          << c.name;
      ExpectAllValid(report);
      continue;
    }
    EXPECT_TRUE(report.written.empty()) << c.name;
    ASSERT_EQ(report.failed.size(), 1u) << c.name;
    // The failure names the first file of the set under the target, with the error's reason text.
    EXPECT_EQ(report.failed[0].file, c.target / "sitemap.xml") << c.name;
    EXPECT_EQ(report.failed[0].reason, c.reason) << c.name;
  }
  // The file that stood in the way is never overwritten.
  EXPECT_EQ(ReadFile(folder / "not-a-folder"), "x");
}

// A set that fails anywhere, also after some of its files were written or put in place,
// leaves the earlier set whole and no temporary file behind.
TEST(XmlSitemapTest, FailureHalfwayLeavesTheOldSetWhole) {
  // Two links a file: the first file is short, the second long (two links of 1,000 bytes).
  ListedSite lists = NumberedLinks(4);
  // At two per file, positions 3 and 4 land in the second file and make it far larger than the
  // first. A limit of 500 therefore fails the first file, and 1500 fails only the second.
  lists.rows[2].address += "?" + std::string(1000, 'q');
  lists.rows[3].address += "?" + std::string(1000, 'r');
  // Each case starts from this earlier set and must end with it unchanged.
  const std::map<std::string, std::string> old_set = {
      {"sitemap.xml", "old first"}, {"sitemap1.xml", "old second"}, {"sitemap_index.xml", "old index"}};
  enum Cause { kFileSizeLimit, kUnconvertible, kFolderInTheWay, kReadOnlyFolder };
  struct Case {
    const char* name;
    Cause cause;
    const char* failed_file;
    const char* reason;
    rlim_t size_limit = 0;
  } cases[] = {
      {"file-size limit on the first file", kFileSizeLimit, "sitemap.xml", "File too large", 500},
      {"file-size limit on the second file", kFileSizeLimit, "sitemap1.xml", "File too large", 1500},
      {"second file cannot be converted", kUnconvertible, "sitemap1.xml",
       "the text cannot be converted from GB18030 to UTF-8"},
      // The rename of sitemap.xml is done and has to be undone.
      {"folder where the second file belongs", kFolderInTheWay, "sitemap1.xml", "Is a directory"},
      {"read-only folder", kReadOnlyFolder, "sitemap.xml", "Permission denied"},
  };
  for (const Case& c : cases) {
    // Root ignores the directory's write bits, so the read-only case could not fail and is
    // skipped.
    if (c.cause == kReadOnlyFolder && ::geteuid() == 0) {
      std::cout << "skipped \"" << c.name << "\": root writes into read-only folders\n";
      continue;
    }
    TempFolder folder;
    for (const auto& [name, text] : old_set) WriteFile(folder / name, text);
    // Taken before the folder is changed, so it holds only the earlier set's names; any temporary
    // file left behind would show as an extra name.
    std::set<std::string> want_files = FilesIn(folder.path());
    if (c.cause == kFolderInTheWay) {
      std::filesystem::remove(folder / "sitemap1.xml");
      // A non-empty directory under the second file's name cannot be replaced by a file.
      std::filesystem::create_directories(folder / "sitemap1.xml" / "inside");
    }
    int dates = 0;
    const DateSource today = [&] {
      // In the unconvertible case only the second call, the second file's date, returns an
      // unconvertible byte; every other call returns a normal date.
      return (c.cause == kUnconvertible && ++dates == 2) ? std::string("\xFF") : std::string("2024-03-05");
    };
    WriteReport report;
    if (c.cause == kFileSizeLimit) {
      // The limit lasts only for this scope, so the later checks run without it; SIGXFSZ is
      // ignored, so an oversized write returns an error instead of ending the process.
      testing::FileSizeLimit limit(c.size_limit);
      report = WriteXmlSitemapDated(lists, 2, folder.path(), today);
    } else if (c.cause == kReadOnlyFolder) {
      // Mode 0555 removes write permission on the folder; the mode is restored right after the
      // call.
      ASSERT_EQ(::chmod(folder.path().c_str(), 0555), 0);
      report = WriteXmlSitemapDated(lists, 2, folder.path(), today);
      ::chmod(folder.path().c_str(), 0755);
    } else {
      report = WriteXmlSitemapDated(lists, 2, folder.path(), today);
    }
    EXPECT_TRUE(report.written.empty()) << c.name;
    ASSERT_EQ(report.failed.size(), 1u) << c.name;
    EXPECT_EQ(report.failed[0].file, folder / c.failed_file) << c.name;
    EXPECT_EQ(report.failed[0].reason, c.reason) << c.name;
    EXPECT_EQ(FilesIn(folder.path()), want_files) << c.name << ": no temporary file left";
    for (const auto& [name, text] : old_set) {
      // The directory that took sitemap1.xml's place has no old text to compare.
      if (c.cause == kFolderInTheWay && name == "sitemap1.xml") continue;
      EXPECT_EQ(ReadFile(folder / name), text) << c.name << ": " << name;
    }
  }
}

// Links whose address does not fit in a <loc> are left out of the XML set; the shares are
// taken over the links that stay, and every file is valid against the schema's limits.
TEST(XmlSitemapTest, AddressesLongerThanALocAreLeftOut) {
  const std::string head = kRoot + "/";  // 19 characters
  // The loc limit is 2,048 characters as written. An & counts one though escaped, a two-byte GBK
  // character counts one, and a link that fails conversion counts its percent-encoded length, here
  // 19 + 677 × 3 = 2,050.
  struct Case {
    const char* name;
    std::string link;
    bool kept;
  } cases[] = {
      {"2,048 ASCII characters", head + std::string(2048 - 19, 'a'), true},
      {"2,049 ASCII characters", head + std::string(2049 - 19, 'a'), false},
      {"an escaped & counts one", head + "?" + std::string(2048 - 20, '&'), true},
      {"one & too many", head + "?" + std::string(2049 - 20, '&'), false},
      {"a Chinese character counts one", head + [] { std::string z; for (int i = 0; i < 2048 - 19; ++i) z += "\xD6\xD0"; return z; }(), true},
      {"one Chinese character too many", head + [] { std::string z; for (int i = 0; i < 2049 - 19; ++i) z += "\xD6\xD0"; return z; }(), false},
      // 696 bytes as listed, 2,050 characters once percent-encoded.
      {"not GBK, counted percent-encoded", head + std::string(677, '\xFF'), false},
  };
  ListedSite lists;
  lists.site_root = kRoot;
  std::vector<std::string> want_locs;
  int want_left_out = 0;
  for (const Case& c : cases) {
    lists.rows.push_back(ListedPage{c.link, "t"});
    if (c.kept) {
      want_locs.push_back(c.link);
    } else {
      ++want_left_out;
    }
  }
  // A short last link makes four kept links, which fill two files at two per file.
  lists.rows.push_back(ListedPage{kRoot + "/last", "t"});
  want_locs.push_back(kRoot + "/last");

  TempFolder folder;
  const WriteReport report = WriteXmlSitemap(lists, 2, folder.path());
  EXPECT_TRUE(report.failed.empty());
  // left_out counts exactly the dropped links.
  EXPECT_EQ(report.left_out, want_left_out);
  // 4 links stay: two full files, no short one.
  ASSERT_EQ(report.written, (std::vector<std::filesystem::path>{folder / "sitemap.xml", folder / "sitemap1.xml",
                                                                 folder / "sitemap_index.xml"}));
  std::vector<std::string> locs;
  for (const char* name : {"sitemap.xml", "sitemap1.xml"}) {
    const std::vector<Entry> entries = EntriesOf(ReadFile(folder / name));
    for (const Entry& e : entries) {
      if (e.loc.find("/sitemap/") == std::string::npos) locs.push_back(e.loc);
    }
  }
  ASSERT_EQ(locs.size(), want_locs.size());
  for (size_t i = 0; i < locs.size(); ++i) {
    // Kept links are expected as the writer makes them: converted from GBK to UTF-8, then escaped.
    const std::string want = EscapeXmlLink(BytesToText(ConvertCharset(want_locs[i], "GBK", "UTF-8")));
    EXPECT_EQ(locs[i], want) << "kept link " << i;
  }
  ExpectAllValid(report);

  // The other writers keep every link.
  EXPECT_EQ(WriteUrlList(lists, 500, folder.path()).left_out, 0);
  EXPECT_EQ(CountOf(ReadFile(folder / "urllist.txt"), "\r\n"), static_cast<int>(lists.rows.size()));
}

// A second run waits for the first: when it takes its first date (starts its first file),
// the first run has written its whole set.
TEST(XmlSitemapTest, SecondRunWaitsForTheFirst) {
  TempFolder folder;
  std::mutex mutex;
  std::condition_variable cv;
  bool first_started = false;
  bool second_called = false;
  bool first_set_complete_when_second_began = false;

  // The first run's date source signals that the run has started; on its second file it pauses up
  // to 300 ms or until the second run's first date call.
  std::thread first([&] {
    int file = 0;
    WriteXmlSitemapDated(NumberedLinks(1200), 500, folder.path(), [&] {
      std::unique_lock lock(mutex);
      first_started = true;
      cv.notify_all();
      if (++file == 2) {
        // Give a second run that does not wait every chance to start meanwhile.
        cv.wait_for(lock, std::chrono::milliseconds(300), [&] { return second_called; });
      }
      return std::string("2024-03-01");
    });
  });
  {
    std::unique_lock lock(mutex);
    // The second run is started only after the first has taken its first date.
    cv.wait(lock, [&] { return first_started; });
  }
  std::thread second([&] {
    WriteXmlSitemapDated(NumberedLinks(1200), 500, folder.path(), [&] {
      std::scoped_lock lock(mutex);
      if (!second_called) {
        // On its first date call, the second run records whether the first run's last file already
        // exists.
        first_set_complete_when_second_began = std::filesystem::exists(folder / "sitemap2.xml");
      }
      second_called = true;
      cv.notify_all();
      return std::string("2024-03-02");
    });
  });
  first.join();
  second.join();
  // A second run that did not wait would take its date during the first run's pause, before
  // sitemap2.xml exists.
  EXPECT_TRUE(first_set_complete_when_second_began);
  for (const char* name : {"sitemap.xml", "sitemap1.xml", "sitemap2.xml"}) {
    const std::string text = ReadFile(folder / name);
    // The second run writes last, so every lastmod in each file carries its date.
    EXPECT_EQ(CountOf(text, "<lastmod>2024-03-02</lastmod>"), CountOf(text, "<lastmod>")) << name;
  }
}

}  // namespace
}  // namespace tovren
