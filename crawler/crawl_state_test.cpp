#include "crawler/crawl_state.h"
#include "crawler/visited_index.h"

#include <gtest/gtest.h>

#include <random>

namespace tovren {
namespace {

// The answer of a linear scan with a case-folding comparison, as the index must give it.
bool ScanFinds(const TextList& list, const Text& link) {
  for (const Text& entry : list) {
    if (CompareText(link, entry, false) == 0) return true;
  }
  return false;
}

TEST(CrawlState, VisitRecordFollowsTheScanAndItsStopRule) {
  const Text home = "http://h.site.com/";
  struct Case {
    const char* name;
    TextList entries;
    Text link;
    bool stop;
    bool recorded;
    int position;
  } cases[] = {
      {"empty list records nothing", {}, "http://h.site.com/a", false, false, 0},
      {"new link", {home, "http://h.site.com/a"}, "http://h.site.com/b", false, true, 3},
      {"known link", {home, "http://h.site.com/a"}, "http://h.site.com/a", false, false, 0},
      {"known regardless of ASCII case", {home, "http://h.site.com/A.html"},
       "HTTP://H.SITE.COM/a.HTML", false, false, 0},
      {"stop with one entry still records", {home}, "http://h.site.com/b", true, true, 2},
      {"stop with two entries records nothing", {home, "http://h.site.com/a"},
       "http://h.site.com/b", true, false, 0},
      {"two-byte characters compare as units", {home, "http://h.site.com/\xD6\xD0" "A"},
       "http://h.site.com/\xD6\xD0" "a", false, false, 0},
      {"a letter as trail byte is not folded", {home, "http://h.site.com/\x81" "A"},
       "http://h.site.com/\x81" "a", false, true, 3},
  };
  for (const Case& c : cases) {
    CrawlState state;
    std::scoped_lock lock(state.mutex);
    for (const Text& e : c.entries) state.AppendVisitedLocked(e);
    EXPECT_EQ(state.IsVisitedLocked(c.link), ScanFinds(c.entries, c.link)) << c.name;
    const auto record = state.RecordVisitLocked(c.link, c.link + "#stored", c.stop);
    EXPECT_EQ(record.recorded, c.recorded) << c.name;
    EXPECT_EQ(record.count, static_cast<int>(c.entries.size())) << c.name;
    EXPECT_EQ(record.position, c.position) << c.name;
    if (c.recorded) {
      EXPECT_EQ(state.VisitedList.Last(), c.link + "#stored") << c.name;
      // The index holds the stored form, not the link as passed.
      EXPECT_FALSE(state.IsVisitedLocked(c.link)) << c.name;
      EXPECT_TRUE(state.IsVisitedLocked(c.link + "#STORED")) << c.name;
    }
  }
}

TEST(CrawlState, IndexFollowsDuplicateRemovalAndEmptying) {
  CrawlState state;
  std::scoped_lock lock(state.mutex);
  for (const char* e : {"http://h/", "http://h/a", "http://h/a", "http://h/A", "http://h/",
                        "http://h/b"}) {
    state.AppendVisitedLocked(e);
  }
  state.RemoveDuplicateVisitedLocked();
  EXPECT_EQ(state.VisitedList.ToList(), (TextList{"http://h/", "http://h/a", "http://h/A", "http://h/b"}));
  EXPECT_TRUE(state.IsVisitedLocked("http://h/B"));
  EXPECT_TRUE(state.IsVisitedLocked("http://h/a"));  // "a" and "A" both stay
  state.ClearVisitedLocked();
  EXPECT_TRUE(state.VisitedList.empty());
  EXPECT_FALSE(state.IsVisitedLocked("http://h/"));
  EXPECT_FALSE(state.RecordVisitLocked("http://h/x", "http://h/x", false).recorded);
}

TEST(CrawlState, ListedEntriesKeepTheirIds) {
  CrawlState state;
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  {
    std::scoped_lock lock(state.mutex);
    a = state.AppendListedLocked("TA", "http://h/a");
    b = state.AppendListedLocked("TB", "http://h/b");
  }
  EXPECT_NE(a, b);
  EXPECT_TRUE(state.RemoveEntry(a));
  EXPECT_FALSE(state.RemoveEntry(a));
  const ListSnapshot snap = state.Snapshot();
  EXPECT_EQ(snap.UrlList, TextList{"http://h/b"});
  EXPECT_EQ(snap.TitleList, TextList{"TB"});
  EXPECT_EQ(snap.EntryIds, std::vector<std::uint64_t>{b});
}

// The index against the plain scan with CompareText on texts full of case and GBK traps.
TEST(VisitedIndexTest, AnswersAsTheScanItStandsFor) {
  const std::vector<std::string> atoms = {"a", "A", "b", "B", "/", "\x81\x41", "\x81\x61",
                                          "\xD6\xD0", "\x81"};
  std::mt19937 rng(3);
  auto random_text = [&] {
    std::string t = "http://h/";
    const int n = std::uniform_int_distribution<int>(0, 4)(rng);
    for (int k = 0; k < n; ++k) t += atoms[rng() % atoms.size()];
    return t;
  };
  for (VisitedIndex::Match match : {VisitedIndex::Match::kIgnoringCase, VisitedIndex::Match::kExact}) {
    TextStore store;
    VisitedIndex index(store, match);
    for (int round = 0; round < 3000; ++round) {
      if (round % 500 == 499) {
        store.Clear();
        index.Clear();
      }
      const std::string probe = random_text();
      int first = 0;
      for (int i = store.Count(); i >= 1; --i) {
        const bool same = match == VisitedIndex::Match::kExact
                              ? store.Get(i) == probe
                              : CompareText(store.Get(i), probe, false) == 0;
        if (same) first = i;
      }
      ASSERT_EQ(index.Contains(probe), first != 0) << ::testing::PrintToString(probe);
      // Find names an equal entry (the first one indexed, which is the first one stored).
      ASSERT_EQ(index.Find(probe), first) << ::testing::PrintToString(probe);
      std::vector<int> many;
      index.FindMany({probe, "http://h/none", probe}, many);
      ASSERT_EQ(many, (std::vector<int>{first, index.Find("http://h/none"), first}));
      if (rng() % 2 == 0) {
        store.Append(probe);
        index.Added();
      }
    }
    index.Rebuild();
    for (int i = 1; i <= store.Count(); ++i) EXPECT_TRUE(index.Contains(store.Get(i)));
  }
}

TEST(TextStoreTest, KeepsTextsInPlaceAcrossBlocks) {
  TextStore store;
  std::vector<std::string_view> views;
  for (int i = 0; i < 5000; ++i) views.push_back(store.Append(std::string(i % 97, 'a' + i % 26)));
  views.push_back(store.Append(std::string(200000, 'z')));  // larger than a block
  views.push_back(store.Append(""));
  ASSERT_EQ(store.Count(), 5002);
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(store.Get(i + 1), std::string(i % 97, 'a' + i % 26));
    ASSERT_EQ(views[static_cast<size_t>(i)].data(), store.Get(i + 1).data());  // never moved
  }
  EXPECT_EQ(store.Get(5001).size(), 200000u);
  EXPECT_EQ(store.Get(5002), "");
  EXPECT_EQ(store.Get(0), "");
  EXPECT_EQ(store.Get(5003), "");
  EXPECT_EQ(store.Last(), "");
  store.Clear();
  EXPECT_TRUE(store.empty());
  EXPECT_EQ(store.Append("again"), "again");
}

}  // namespace
}  // namespace tovren
