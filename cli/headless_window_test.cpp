/*
 * Checks that rows keep the order of top and end insertions and that ForEachRow takes link and
 * title from the ListedSite it is given, not from the inserted ResultRow. It also checks that a
 * number text that is not a plain decimal comes back as given, that ReplaceAllRows resets the
 * table, and that ForEachRow stops at the first false from its callback. Lines gathers every
 * yielded row into comparable Line values.
 */
#include "cli/headless_window.h"

#include <gtest/gtest.h>

namespace tovren {
namespace {

struct Line {
  Text number, link, title;
  bool operator==(const Line&) const = default;
};

std::vector<Line> Lines(const HeadlessWindow& window, const ListedSite& lists) {
  std::vector<Line> out;
  window.ForEachRow(lists, [&out](const Text& n, const Text& l, const Text& t) {
    out.push_back({n, l, t});
    return true;
  });
  return out;
}

TEST(HeadlessWindowTest, RowsInDisplayOrderTakeTheirTextsFromTheLists) {
  HeadlessWindow window("www.site.localhost", 1, 500);
  window.InsertRow(RowPlace::kTop, ResultRow{"1", "ignored", "ignored", 10});
  window.InsertRow(RowPlace::kEnd, ResultRow{"2", "", "", 11});
  window.InsertRow(RowPlace::kTop, ResultRow{"3", "", "", 12});
  // After these four insertions the entry order is 13, 12, 10, 11, which is the order the expected
  // table lists.
  window.InsertRow(RowPlace::kTop, ResultRow{"07", "", "", 13});  // not a plain number
  EXPECT_EQ(window.RowCount(), 4);
  ListedSite lists;
  lists.rows = {{"http://a/", "A", 10}, {"http://a/b", "B", 12}, {"http://a/c", "C", 11}};
  // entry 13 is not in the lists
  EXPECT_EQ(Lines(window, lists), (std::vector<Line>{{"07", "", ""},
                                                     {"3", "http://a/b", "B"},
                                                     {"1", "http://a/", "A"},
                                                     {"2", "http://a/c", "C"}}));
  window.DeleteRow(0);
  // Entry 11 comes first in the second table because ReplaceAllRows keeps the given order; the
  // earlier rows, "07" included, are gone.
  window.ReplaceAllRows({ResultRow{"1", "", "", 11}, ResultRow{"2", "", "", 10}});
  EXPECT_EQ(Lines(window, lists),
            (std::vector<Line>{{"1", "http://a/c", "C"}, {"2", "http://a/", "A"}}));
  int calls = 0;
  EXPECT_FALSE(window.ForEachRow(lists, [&calls](const Text&, const Text&, const Text&) {
    ++calls;
    return false;
  }));
  // The window holds two rows, so a single call shows the walk stopped at the first false.
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tovren
