/*
 * Tests DedupAndSortRows on a table of cases and on a second run over its own output. Each case
 * builds rows from (link, title) pairs and gives row i the id 100 + i. It compares the surviving
 * pairs with the expected ones and maps every surviving id back to its input row, which shows that
 * address, title and id still belong together after the exchanges. The second test runs the
 * function twice on a list with duplicates and equal lengths, and expects the second run to change
 * no field.
 */
#include "listtools/dedup_sort.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tovren {
namespace {

using Entry = std::pair<Text, Text>;  // link, title

const Text kZhong = "\xD6\xD0";                                   // 中, two bytes

// Leaves out the ids, so expected results can be written as pairs; the ids are checked separately
// in the loop below.
std::vector<Entry> Entries(const std::vector<ListedPage>& rows) {
  std::vector<Entry> out;
  for (const ListedPage& row : rows) out.emplace_back(row.address, row.title);
  return out;
}

// Puts the actual rows into the failure message, so a failing case shows its whole result and not
// only its name.
std::string Describe(const std::vector<Entry>& entries) {
  std::string out;
  for (const auto& e : entries) out += "[" + e.first + " | " + e.second + "] ";
  return out;
}

// Worked case "a b c d of lengths 2 1 2 1": at pass 0, b (1) is shorter than aa (2) and takes
// position 0. At pass 1, d (1) is shorter than aa and takes position 1. cc and aa are then equal
// and stay as they are, which gives b d cc aa.
TEST(DedupAndSortRowsTest, KeepsFirstOccurrencesAndSortsByByteLength) {
  struct Case {
    const char* name;
    std::vector<Entry> in;
    std::vector<Entry> want;
  } cases[] = {
      {"empty list", {}, {}},
      {"three equal links keep the first title",
       {{"http://s.localhost/a", "a"}, {"http://s.localhost/a", "b"}, {"http://s.localhost/a", "d"}},
       {{"http://s.localhost/a", "a"}}},
      {"x y x x leaves x y",
       {{"xx", "1"}, {"yy", "2"}, {"xx", "3"}, {"xx", "4"}},
       {{"xx", "1"}, {"yy", "2"}}},
      {"links differing only in case are both kept",
       {{"http://s.localhost/A", "upper"}, {"http://s.localhost/a", "lower"}},
       {{"http://s.localhost/A", "upper"}, {"http://s.localhost/a", "lower"}}},
      {"same link, different titles keeps the first title",
       {{"http://s.localhost/", "home"}, {"http://s.localhost/", "other"}},
       {{"http://s.localhost/", "home"}}},
      {"titles are not compared",
       {{"aa", "t"}, {"bb", "t"}},
       {{"aa", "t"}, {"bb", "t"}}},
      {"p q r of lengths 3 3 2 end as r q p",
       {{"ppp", "p"}, {"qqq", "q"}, {"rr", "r"}},
       {{"rr", "r"}, {"qqq", "q"}, {"ppp", "p"}}},
      {"exchange sort is not stable: a b c d of lengths 2 1 2 1",
       {{"aa", "a"}, {"b", "b"}, {"cc", "c"}, {"d", "d"}},
       {{"b", "b"}, {"d", "d"}, {"cc", "c"}, {"aa", "a"}}},
      {"lengths 5 1 3 1",
       {{"eeeee", "5"}, {"f", "1a"}, {"ggg", "3"}, {"h", "1b"}},
       {{"f", "1a"}, {"h", "1b"}, {"ggg", "3"}, {"eeeee", "5"}}},
      {"already free of duplicates and ordered keeps its order",
       {{"a", "1"}, {"bb", "2"}, {"cc", "3"}, {"ddd", "4"}},
       {{"a", "1"}, {"bb", "2"}, {"cc", "3"}, {"ddd", "4"}}},
      {"a Chinese character counts two bytes",
       {{"abc", "three"}, {kZhong, "two"}, {"a", "one"}},
       {{"a", "one"}, {kZhong, "two"}, {"abc", "three"}}},
      {"duplicates removed before sorting",
       {{"cccc", "c1"}, {"a", "a1"}, {"cccc", "c2"}, {"bb", "b1"}, {"a", "a2"}},
       {{"a", "a1"}, {"bb", "b1"}, {"cccc", "c1"}}},
  };
  for (const Case& c : cases) {
    std::vector<ListedPage> rows;
    for (size_t i = 0; i < c.in.size(); ++i) {
      // The offset of 100 lets the check below recover the input index as id - 100.
      rows.push_back(ListedPage{c.in[i].first, c.in[i].second, 100 + i});
    }
    DedupAndSortRows(rows);
    EXPECT_EQ(Entries(rows), c.want) << c.name << ": got " << Describe(Entries(rows));
    // Every id still travels with its own link and title.
    for (size_t i = 0; i < rows.size(); ++i) {
      // An id below 100 would wrap around in size_t and become huge, and the ASSERT_LT below
      // catches that before c.in is indexed.
      const size_t from = rows[i].id - 100;
      ASSERT_LT(from, c.in.size()) << c.name;
      EXPECT_EQ(c.in[from], Entry(rows[i].address, rows[i].title)) << c.name << " position " << i;
    }
  }
}

TEST(DedupAndSortRowsTest, SecondRunChangesNothing) {
  std::vector<ListedPage> rows;
  // "ppp" appears twice and several lengths repeat, so the second run meets both an already
  // removed duplicate and ties that an unstable sort could reorder.
  const TextList urls = {"ppp", "qqq", "rr", "ppp", "s", "tttt", "uu"};
  for (size_t i = 0; i < urls.size(); ++i) {
    rows.push_back(ListedPage{urls[i], std::to_string(i + 1), i + 1});
  }
  DedupAndSortRows(rows);
  // The copy is taken before the second run, so the second run is compared with the first run's
  // output and not with itself.
  const std::vector<ListedPage> once = rows;
  DedupAndSortRows(rows);
  ASSERT_EQ(rows.size(), once.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].address, once[i].address);
    EXPECT_EQ(rows[i].title, once[i].title);
    EXPECT_EQ(rows[i].id, once[i].id);
  }
}

}  // namespace
}  // namespace tovren
