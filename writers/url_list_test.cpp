/*
 * Tests WriteUrlList, the plain-text list writer. Each file holds the listed addresses exactly as
 * held, one per CRLF-ended line, split into shares of at most the given count and named
 * urllist.txt, urllist1.txt, urllist2.txt and so on. An empty list or a split size of zero writes
 * nothing. Files of earlier runs that a run does not rewrite keep their contents.
 */
#include <gtest/gtest.h>

#include "writers/sitemap_texts.h"
#include "writers/sitemap_writers.h"
#include "writers/writers_test_support.h"

namespace tovren {
namespace {

using testing::FilesIn;
using testing::Links;
using testing::NumberedLinks;
using testing::ReadFile;
using testing::TempFolder;
using testing::WriteFile;

// The one address carries non-ASCII bytes and a bare ampersand, so the exact bytes show that no
// charset conversion and no XML escaping happen here.
TEST(UrlListTest, OneLinkByteForByte) {
  TempFolder folder;
  const ListedSite lists = Links("http://s.localhost", {{"http://s.localhost/\xD6\xD0?a=1&b=2", "t"}});
  // With 500 per file, one link gives exactly one file, and that is the only path reported as
  // written.
  const WriteReport report = WriteUrlList(lists, 500, folder.path());
  EXPECT_TRUE(report.failed.empty());
  ASSERT_EQ(report.written, (std::vector<std::filesystem::path>{folder / "urllist.txt"}));
  // As held, no escaping, no byte-order mark, and no address of another host: a search
  // engine rejects a list that holds one.
  EXPECT_EQ(ReadFile(folder / "urllist.txt"), "http://s.localhost/\xD6\xD0?a=1&b=2\r\n");
}

// Each case gives the link count, the split size, the file names in order and, per file, the first
// 1-based position and the count of links it holds. For example, 1001 links at 500 give shares
// (1,500), (501,500) and (1001,1).
TEST(UrlListTest, SplitsIntoNumberedLists) {
  struct Case {
    int n;
    int per_file;
    std::vector<std::string> files;
    std::vector<std::pair<int, int>> shares;
  } cases[] = {
      {0, 500, {}, {}},
      {1, 500, {"urllist.txt"}, {{1, 1}}},
      {500, 500, {"urllist.txt"}, {{1, 500}}},
      {501, 500, {"urllist.txt", "urllist1.txt"}, {{1, 500}, {501, 1}}},
      {1001, 500, {"urllist.txt", "urllist1.txt", "urllist2.txt"}, {{1, 500}, {501, 500}, {1001, 1}}},
      {1200, 1000, {"urllist.txt", "urllist1.txt"}, {{1, 1000}, {1001, 200}}},
  };
  // A fresh folder for each case, so that files left by one case cannot satisfy another case's
  // FilesIn check.
  for (const Case& c : cases) {
    TempFolder folder;
    const WriteReport report = WriteUrlList(NumberedLinks(c.n), c.per_file, folder.path());
    EXPECT_TRUE(report.failed.empty()) << "n=" << c.n;
    EXPECT_EQ(report.written.size(), c.files.size()) << "n=" << c.n;
    EXPECT_EQ(FilesIn(folder.path()), std::set<std::string>(c.files.begin(), c.files.end())) << "n=" << c.n;
    for (size_t f = 0; f < c.files.size(); ++f) {
      std::string want;
      const auto [first, size] = c.shares[f];
      // Rebuilds the expected bytes from NumberedLinks' address pattern, one CRLF-ended line for
      // each position in the share.
      for (int p = first; p < first + size; ++p) want += "http://s.localhost/p" + std::to_string(p) + "\r\n";
      EXPECT_EQ(ReadFile(folder / c.files[f]), want) << "n=" << c.n << " " << c.files[f];
    }
  }
}

// Calls with nothing to write must report no paths and leave existing files untouched; a later
// real run overwrites only the names it writes.
TEST(UrlListTest, NothingWrittenAndEarlierListsLeftAlone) {
  TempFolder folder;
  WriteFile(folder / "urllist.txt", "earlier");
  WriteFile(folder / "urllist4.txt", "earlier");
  EXPECT_TRUE(WriteUrlList(NumberedLinks(0), 500, folder.path()).written.empty());
  // A split size of zero counts as nothing to write, even with nine links.
  EXPECT_TRUE(WriteUrlList(NumberedLinks(9), 0, folder.path()).written.empty());
  EXPECT_EQ(ReadFile(folder / "urllist.txt"), "earlier");
  // 501 links at 500 give urllist.txt and urllist1.txt; urllist4.txt lies beyond this run's two
  // files, so it is neither removed nor rewritten.
  WriteUrlList(NumberedLinks(501), 500, folder.path());
  EXPECT_EQ(FilesIn(folder.path()), (std::set<std::string>{"urllist.txt", "urllist1.txt", "urllist4.txt"}));
  EXPECT_EQ(ReadFile(folder / "urllist4.txt"), "earlier");
  EXPECT_NE(ReadFile(folder / "urllist.txt"), "earlier");
}

}  // namespace
}  // namespace tovren
