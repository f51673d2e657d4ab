#include "writers/output_rules.h"

#include <gtest/gtest.h>

namespace tovren {
namespace {

TEST(OutputRulesTest, FileCountAndShares) {
  struct Case {
    int n, per_file;
    int want_files;
    std::vector<std::pair<int, int>> want_shares;  // first position, size of files 1..F
  } cases[] = {
      {0, 500, 0, {}},
      {-3, 500, 0, {}},
      {10, 0, 0, {}},
      {10, -1, 0, {}},
      {1, 500, 1, {{1, 1}}},
      {499, 500, 1, {{1, 499}}},
      {500, 500, 1, {{1, 500}}},
      {501, 500, 2, {{1, 500}, {501, 1}}},
      {1000, 500, 2, {{1, 500}, {501, 500}}},
      {1001, 500, 3, {{1, 500}, {501, 500}, {1001, 1}}},
      {1200, 500, 3, {{1, 500}, {501, 500}, {1001, 200}}},
      {1200, 1000, 2, {{1, 1000}, {1001, 200}}},
  };
  for (const Case& c : cases) {
    const int files = FileCount(c.n, c.per_file);
    EXPECT_EQ(files, c.want_files) << "n=" << c.n << " per_file=" << c.per_file;
    std::vector<std::pair<int, int>> shares;
    for (int k = 1; k <= files; ++k) {
      shares.emplace_back(ShareFirst(k, c.per_file), ShareSize(k, files, c.n, c.per_file));
    }
    EXPECT_EQ(shares, c.want_shares) << "n=" << c.n << " per_file=" << c.per_file;
    EXPECT_EQ(ShareSize(files + 1, files, c.n, c.per_file), 0) << "n=" << c.n;
    EXPECT_EQ(ShareSize(0, files, c.n, c.per_file), 0) << "n=" << c.n;
  }
}

TEST(OutputRulesTest, FileNames) {
  struct Case {
    const char* stem;
    const char* extension;
    int k;
    const char* want;
  } cases[] = {
      {"sitemap", ".xml", 1, "sitemap.xml"},
      {"sitemap", ".xml", 2, "sitemap1.xml"},
      {"sitemap", ".xml", 3, "sitemap2.xml"},
      {"urllist", ".txt", 11, "urllist10.txt"},
      {"sitemap", ".html", 101, "sitemap100.html"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FileName(c.stem, c.extension, c.k), c.want) << c.want;
  }
}

TEST(OutputRulesTest, SitemapFolderIsBesideTheProgram) {
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe");
  EXPECT_EQ(SitemapFolder(), program.parent_path() / "sitemap");
}

}  // namespace
}  // namespace tovren
