/*
 * Tests for CrawlState, VisitedIndex and TextStore, driven only through their public calls. Most
 * CrawlState tests build a run with RunWith, which begins it, records a home page and fills the
 * visited list. They then use RecordVisit, CountPage, stop requests and retirement to check which
 * steps a current run may take, and that a stale run's calls are refused. The index test checks
 * VisitedIndex against a plain scan over random texts, and the store test checks that appended
 * texts never move. In the wait test a second thread ends the run while the main thread is blocked
 * waiting.
 */
#include "crawler/crawl_state.h"
#include "crawler/visited_index.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <thread>

namespace tovren {
namespace {

// The answer of a linear scan with a case-folding comparison, as the index must give it.
bool ScanFinds(const TextList& list, const Text& link) {
  // Passing true gives the case-folding comparison that the index's kIgnoringCase match stands
  // for.
  for (const Text& entry : list) {
    if (CompareText(link, entry, true) == 0) return true;
  }
  return false;
}

// A run whose VisitedList holds `entries` (the first as the home page).
std::uint64_t RunWith(CrawlState& state, const TextList& entries) {
  const std::uint64_t run = state.NewRun();
  EXPECT_TRUE(state.BeginRun(run));
  // An empty list leaves the run begun but without a home page, so a later RecordVisit records
  // nothing, as the first case below expects.
  if (entries.empty()) return run;
  EXPECT_TRUE(state.RecordHome(run, entries[0], nullptr));
  state.EndWindowCall();
  TextStore store;
  // The home page goes into the store as well, so the visited list holds exactly `entries`, in
  // order, as the retirement test checks with four entries.
  for (const Text& e : entries) store.Append(e);
  EXPECT_TRUE(state.RecordHomeLinks(run, store));
  return run;
}

TEST(CrawlState, VisitRecordFollowsTheScanAndItsStopRule) {
  const Text home = "http://h.site.com/";
  struct Case {
    const char* name;
    TextList entries;
    Text link;
    bool stop;
    bool recorded;
    // The 1-based place of a recorded link: with two entries a new link lands at 3, with one entry
    // at 2. It is 0 when nothing is recorded.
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
    // A fresh state for each case, so no case sees another's entries or stop flag.
    CrawlState state;
    const std::uint64_t run = RunWith(state, c.entries);
    if (c.stop) state.RequestStop();
    const auto record = state.RecordVisit(run, c.link);
    ASSERT_TRUE(record) << c.name;
    EXPECT_EQ(record->recorded, c.recorded) << c.name;
    // count is the list's size before the visit, whether or not the link was recorded.
    EXPECT_EQ(record->count, static_cast<int>(c.entries.size())) << c.name;
    EXPECT_EQ(record->position, c.position) << c.name;
    // Restates the table as one rule: a link is recorded only if the scan misses it, the list is
    // not empty, and no stop is pending with two or more entries.
    EXPECT_EQ(record->recorded, !ScanFinds(c.entries, c.link) && !c.entries.empty() &&
                                    !(c.stop && c.entries.size() >= 2))
        << c.name;
    if (c.recorded) {
      EXPECT_EQ(state.VisitedEntries().back(), c.link) << c.name;
      // Known from now on, in any letter case.
      state.RequestStop();
      // AsciiLower changes only letter case, so the case-folding presence test must still find the
      // link recorded just before.
      const auto again = state.RecordVisit(run, AsciiLower(c.link));
      EXPECT_FALSE(again->recorded) << c.name;
    }
  }
}

TEST(CrawlState, StepsOfAnEarlierRunChangeNothing) {
  CrawlState state;
  const std::uint64_t first = RunWith(state, {"http://h/", "http://h/a"});
  // Starting a new run makes `first` stale before `second` has begun; every step of `first` is
  // refused, and Stopping reports true for it.
  const std::uint64_t second = state.NewRun();
  EXPECT_FALSE(state.IsCurrent(first));
  EXPECT_TRUE(state.Stopping(first));
  ListedPage page{"http://h/a", "A"};
  EXPECT_FALSE(state.List(first, page));
  EXPECT_FALSE(state.RecordVisit(first, "http://h/b"));
  EXPECT_FALSE(state.BeginWindowCall(first));
  // The new run begins with an empty visited list and no rows, whatever the old run left behind.
  EXPECT_TRUE(state.BeginRun(second));
  EXPECT_TRUE(state.VisitedEntries().empty());
  EXPECT_TRUE(state.Rows().rows.empty());
  state.Close();
  // Once closed, the state hands out run 0 and holds no current run.
  EXPECT_EQ(state.NewRun(), 0u);
  EXPECT_FALSE(state.IsCurrent(second));
}

TEST(CrawlState, RetiringARunEmptiesVisitedList) {
  CrawlState state;
  const std::uint64_t run = RunWith(state, {"http://h/", "http://h/a", "http://h/A", "http://h/b"});
  EXPECT_EQ(state.VisitedEntries(), (TextList{"http://h/", "http://h/a", "http://h/A", "http://h/b"}));
  // Here the lock count equals the four entries; retiring the run brings it back to 0.
  EXPECT_EQ(state.LiveLockCount(), 4);
  state.RetireRun();
  EXPECT_TRUE(state.VisitedEntries().empty());
  EXPECT_EQ(state.LiveLockCount(), 0);
  // The stopped run is over: none of its steps changes anything.
  EXPECT_FALSE(state.IsCurrent(run));
  EXPECT_FALSE(state.RecordVisit(run, "http://h/x"));
}

TEST(CrawlState, ListedEntriesKeepTheirIds) {
  CrawlState state;
  const std::uint64_t a = state.AppendRow("http://h/a", "TA");
  const std::uint64_t b = state.AppendRow("http://h/b", "TB");
  EXPECT_NE(a, b);
  // RemoveRow succeeds only once per id, so the second call fails.
  EXPECT_TRUE(state.RemoveRow(a));
  EXPECT_FALSE(state.RemoveRow(a));
  const ListedSite snap = state.Rows();
  EXPECT_EQ(snap.Urls(), TextList{"http://h/b"});
  EXPECT_EQ(snap.Titles(), TextList{"TB"});
  ASSERT_EQ(snap.rows.size(), 1u);
  // The surviving row keeps the id AppendRow gave it, even after the earlier row was removed.
  EXPECT_EQ(snap.rows[0].id, b);
}

// The index against the plain scan with CompareText on texts full of case and GBK traps.
TEST(VisitedIndexTest, AnswersAsTheScanItStandsFor) {
  // The atoms mix both letter cases, '/', paired high bytes and a lone high byte, so random joins
  // test case folding on multi-byte text.
  const std::vector<std::string> atoms = {"a", "A", "b", "B", "/", "\x81\x41", "\x81\x61",
                                          "\xD6\xD0", "\x81"};
  // A fixed seed makes any failing probe repeat on every run.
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
      // Every 500th round clears the store and the index together, which checks that Clear keeps
      // them in step.
      if (round % 500 == 499) {
        store.Clear();
        index.Clear();
      }
      const std::string probe = random_text();
      int first = 0;
      // Scanning downward leaves `first` at the lowest matching position, or 0 when nothing
      // matches.
      for (int i = store.Count(); i >= 1; --i) {
        const bool same = match == VisitedIndex::Match::kExact
                              ? store.Get(i) == probe
                              : CompareText(store.Get(i), probe, true) == 0;
        if (same) first = i;
      }
      ASSERT_EQ(index.Contains(probe), first != 0) << ::testing::PrintToString(probe);
      // Find names an equal entry (the first one indexed, which is the first one stored).
      ASSERT_EQ(index.Find(probe), first) << ::testing::PrintToString(probe);
      std::vector<int> many;
      // FindMany answers each probe in order, including duplicates.
      index.FindMany({probe, "http://h/none", probe}, many);
      ASSERT_EQ(many, (std::vector<int>{first, index.Find("http://h/none"), first}));
      if (rng() % 2 == 0) {
        // Added must follow each Append so that the index covers the new last entry.
        store.Append(probe);
        index.Added();
      }
    }
    // After a Rebuild from the store, every stored text must still be found.
    index.Rebuild();
    for (int i = 1; i <= store.Count(); ++i) EXPECT_TRUE(index.Contains(store.Get(i)));
  }
}

TEST(TextStoreTest, KeepsTextsInPlaceAcrossBlocks) {
  TextStore store;
  std::vector<std::string_view> views;
  // 5000 texts of 0 to 96 bytes fill several blocks; the views are kept so their addresses can be
  // compared later.
  for (int i = 0; i < 5000; ++i) views.push_back(store.Append(std::string(i % 97, 'a' + i % 26)));
  views.push_back(store.Append(std::string(200000, 'z')));  // larger than a block
  views.push_back(store.Append(""));
  ASSERT_EQ(store.Count(), 5002);
  for (int i = 0; i < 5000; ++i) {
    ASSERT_EQ(store.Get(i + 1), std::string(i % 97, 'a' + i % 26));
    // Equal data pointers show that later appends never relocated earlier texts.
    ASSERT_EQ(views[static_cast<size_t>(i)].data(), store.Get(i + 1).data());  // never moved
  }
  EXPECT_EQ(store.Get(5001).size(), 200000u);
  EXPECT_EQ(store.Get(5002), "");
  // Get outside 1..Count returns empty text.
  EXPECT_EQ(store.Get(0), "");
  EXPECT_EQ(store.Get(5003), "");
  EXPECT_EQ(store.Last(), "");
  store.Clear();
  EXPECT_TRUE(store.empty());
  EXPECT_EQ(store.Append("again"), "again");
}

TEST(CrawlState, PageLimitStopsTheRunOnceItsPagesAreCounted) {
  CrawlState state;
  const std::uint64_t run = RunWith(state, {"http://h.site.com/"});
  // With a limit of 3, pages one to three are counted; the fourth returns false and requests the
  // stop.
  for (int i = 1; i <= 3; ++i) EXPECT_TRUE(state.CountPage(run, 3)) << i;
  EXPECT_FALSE(state.StopRequested());
  EXPECT_EQ(state.LimitReached(), RunLimit::kNone);
  EXPECT_FALSE(state.CountPage(run, 3));
  EXPECT_TRUE(state.StopRequested());
  EXPECT_TRUE(state.Stopping(run));
  EXPECT_EQ(state.LimitReached(), RunLimit::kPages);
  // kPages stays the reported limit because it was reached first.
  state.StopForMemory(run);  // the first limit stays the one named
  EXPECT_EQ(state.LimitReached(), RunLimit::kPages);
  // run + 1 was never begun, so it is not current.
  EXPECT_FALSE(state.CountPage(run + 1, 0)) << "a run that is not current reads nothing";

  // A new run counts from zero and has reached no limit.
  const std::uint64_t next = RunWith(state, {"http://h.site.com/"});
  EXPECT_EQ(state.LimitReached(), RunLimit::kNone);
  EXPECT_TRUE(state.CountPage(next, 1));
  EXPECT_FALSE(state.CountPage(next, 1));
  // With a limit of 0, the first page of each of 1000 fresh runs is still counted.
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(state.CountPage(RunWith(state, {}), 0));
}

TEST(CrawlState, MemoryStopNamesItsLimitAndTheStoreCountsItsBytes) {
  CrawlState state;
  const std::uint64_t run = RunWith(state, {"http://h.site.com/"});
  const size_t before = state.StoreBytes();
  for (int i = 0; i < 2000; ++i) {
    // Each address is new, so each visit is recorded.
    ASSERT_TRUE(state.RecordVisit(run, "http://h.site.com/page" + std::to_string(i) + ".html"));
  }
  const auto record = state.RecordVisit(run, "http://h.site.com/last.html");
  ASSERT_TRUE(record && record->recorded);
  EXPECT_EQ(record->store_bytes, state.StoreBytes());
  // 2,001 addresses of about 30 bytes, each with its record and index slots.
  EXPECT_GE(state.StoreBytes() - before, 2001u * (30 + 8 + 16));
  // The upper bound keeps the per-address cost within 1 MiB in all.
  EXPECT_LT(state.StoreBytes(), 1u << 20);
  state.StopForMemory(run);
  EXPECT_TRUE(state.StopRequested());
  EXPECT_EQ(state.LimitReached(), RunLimit::kMemory);
}

TEST(CrawlState, WaitWhileCurrentEndsAtOnceWhenTheRunEnds) {
  using Clock = std::chrono::steady_clock;
  CrawlState state;
  std::uint64_t run = RunWith(state, {"http://h.site.com/"});
  // A current run waits its time, and a StopFlag alone does not cut it short.
  state.RequestStop();
  Clock::time_point start = Clock::now();
  EXPECT_TRUE(state.WaitWhileCurrent(run, start + std::chrono::milliseconds(50)));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(50));

  struct Case {
    const char* name;
    std::function<void(CrawlState&)> end;
  } cases[] = {
      {"stop", [](CrawlState& s) { s.RetireRun(); }},
      {"new run", [](CrawlState& s) { s.NewRun(); }},
      {"close", [](CrawlState& s) { s.Close(); }},
  };
  for (const Case& c : cases) {
    run = RunWith(state, {"http://h.site.com/"});
    start = Clock::now();
    // The thread ends the run after 100 ms; the 30 s wait must return false well within one
    // second.
    std::thread ender([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      c.end(state);
    });
    EXPECT_FALSE(state.WaitWhileCurrent(run, start + std::chrono::seconds(30))) << c.name;
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1)) << c.name;
    // Joined before the next case, which reuses `state` and the same captured references.
    ender.join();
  }
}

}  // namespace
}  // namespace tovren
