// Planning the continuation of an interrupted run from what the store kept of it.
#include "store/resume_plan.h"

#include <gtest/gtest.h>

namespace tovren {
namespace {

const Text kSite = "http://s.localhost";

SavedEntry Saved(const char* path, int position, const char* found_on, EntryHow how) {
  SavedEntry e;
  e.address = kSite + path;
  e.position = position;
  e.found_on = found_on[0] != '\0' ? kSite + found_on : Text();
  e.how = how;
  e.fetched = true;
  e.facts.status = 200;
  e.title = std::string("Title ") + path;
  return e;
}

SavedEntry Judged(SavedEntry e, PageVerdict verdict, std::optional<std::int64_t> row_seq) {
  e.verdict = verdict;
  e.row_seq = row_seq;
  return e;
}

SavedEntry Queued(SavedEntry e, bool done) {
  e.queued = true;
  e.done = done;
  return e;
}

StoredRun RunOf(Scope scope, std::optional<int> home_links) {
  StoredRun run;
  run.id = 7;
  run.scope = scope;
  run.home_links = home_links;
  return run;
}

std::vector<Text> Addresses(const ResumePoint& point) {
  std::vector<Text> out;
  for (const auto& e : point.entries) out.push_back(e.address);
  return out;
}

TEST(ResumePlanTest, ARunThatNeverRecordedItsHomeLinksStartsAfresh) {
  const std::vector<SavedEntry> saved{
      Judged(Saved("/", 1, "", EntryHow::kHome), PageVerdict::kListed, 1),
      Saved("/a.html", 2, "/", EntryHow::kVisit)};
  EXPECT_FALSE(PlanResume(RunOf(Scope::kWholeSite, std::nullopt), saved));
  EXPECT_FALSE(PlanResume(RunOf(Scope::kWholeSite, 3), {}));
}

// A whole-site run killed in the middle, with every kind of page a moment of it can leave.
TEST(ResumePlanTest, KeepsWhatCanBeStoodOnAndReadsTheRestAgain) {
  std::vector<SavedEntry> saved{
      Judged(Saved("/", 1, "", EntryHow::kHome), PageVerdict::kListed, 1),
      // A page of the home page whose worker finished, and one whose worker did not.
      Queued(Judged(Saved("/a.html", 2, "/", EntryHow::kHomeLink), PageVerdict::kListed, 2), true),
      Queued(Judged(Saved("/b.html", 3, "/", EntryHow::kHomeLink), PageVerdict::kListed, 3), false),
      // Visits: judged and listed (its deep page queued, its links kept) ...
      Queued(Judged(Saved("/c.html", 4, "/a.html", EntryHow::kVisit), PageVerdict::kListed, 4),
             false),
      // ... recorded but never judged, and one found on it ...
      Saved("/d.html", 5, "/a.html", EntryHow::kVisit),
      Judged(Saved("/e.html", 6, "/d.html", EntryHow::kVisit), PageVerdict::kListed, 6),
      // ... judged fit but its row never came ...
      Judged(Saved("/f.html", 7, "/a.html", EntryHow::kVisit), PageVerdict::kListed, std::nullopt),
      // ... judged unfit, its deep page never queued.
      Judged(Saved("/g.html", 8, "/b.html", EntryHow::kVisit), PageVerdict::kHttpStatus,
             std::nullopt),
  };
  saved[3].links_kept = true;
  saved[3].fingerprint = 99;
  saved[3].last_modified = "Tue, 05 Mar 2024 12:00:00 GMT";
  saved[3].changed = 1234;
  const std::optional<ResumePlan> plan = PlanResume(RunOf(Scope::kWholeSite, 3), saved);
  ASSERT_TRUE(plan);
  const ResumePoint& p = plan->point;
  EXPECT_EQ(Addresses(p), (std::vector<Text>{kSite + "/", kSite + "/a.html", kSite + "/b.html",
                                             kSite + "/c.html", kSite + "/g.html"}));
  EXPECT_EQ(p.entries[3].found_on, 2);
  EXPECT_EQ(p.entries[4].found_on, 3);
  // b is read again whole: its verdict is not told again.
  EXPECT_FALSE(p.entries[2].verdict);
  EXPECT_EQ(p.entries[3].verdict, PageVerdict::kListed);

  ASSERT_EQ(p.rows.size(), 3u);
  EXPECT_EQ(p.rows[0].page.address, kSite + "/");
  EXPECT_EQ(p.rows[0].number, "1");
  EXPECT_EQ(p.rows[1].page.address, kSite + "/a.html");
  EXPECT_EQ(p.rows[1].number, "2");
  EXPECT_EQ(p.rows[1].place, RowPlace::kEnd);  // an even entry: SecondLevelWorkerB's row
  EXPECT_EQ(p.rows[2].page.address, kSite + "/c.html");
  EXPECT_EQ(p.rows[2].number, "3");  // the visit's count before it was recorded
  EXPECT_EQ(p.rows[2].place, RowPlace::kTop);
  EXPECT_EQ(p.rows[2].page.title, "Title /c.html");
  EXPECT_EQ(p.rows[2].page.fingerprint, 99u);
  EXPECT_EQ(p.rows[2].page.changed, 1234);
  EXPECT_EQ(p.rows[2].page.last_modified, 1709640000);  // 2024-03-05 12:00 UTC

  ASSERT_EQ(p.jobs.size(), 3u);
  EXPECT_EQ(p.jobs[0].record.kind, PageKind::kSecondLevel);
  EXPECT_EQ(p.jobs[0].record.entry, 3);
  EXPECT_EQ(p.jobs[1].record.kind, PageKind::kDeep);
  EXPECT_EQ(p.jobs[1].record.entry, 4);
  EXPECT_EQ(p.jobs[1].record.found_on, 2);
  EXPECT_EQ(p.jobs[1].record.depth, 2);
  EXPECT_EQ(p.jobs[2].record.entry, 5);  // g: the whole site is read, so its page is queued
  EXPECT_EQ(plan->jobs_with_links, std::vector<size_t>{1});
  EXPECT_EQ(plan->next_row_seq, 7);
}

TEST(ResumePlanTest, APageLeftUnreadForItsDepthOrLengthGetsNoWorker) {
  const std::vector<SavedEntry> saved{
      Judged(Saved("/", 1, "", EntryHow::kHome), PageVerdict::kListed, 1),
      Queued(Judged(Saved("/a.html", 2, "/", EntryHow::kHomeLink), PageVerdict::kListed, 2), true),
      Judged(Saved("/deep.html", 3, "/a.html", EntryHow::kVisit), PageVerdict::kTooDeep,
             std::nullopt),
      Judged(Saved("/long.html", 4, "/a.html", EntryHow::kVisit), PageVerdict::kAddressTooLong,
             std::nullopt),
      Judged(Saved("/ok.html", 5, "/a.html", EntryHow::kVisit), PageVerdict::kHttpStatus,
             std::nullopt),
  };
  const std::optional<ResumePlan> plan = PlanResume(RunOf(Scope::kWholeSite, 2), saved);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->point.entries.size(), 5u);
  ASSERT_EQ(plan->point.jobs.size(), 1u);
  EXPECT_EQ(plan->point.jobs[0].record.entry, 5);
}

TEST(ResumePlanTest, AVisitOfTheSecondLevelScopeQueuesNothing) {
  const std::vector<SavedEntry> saved{
      Judged(Saved("/", 1, "", EntryHow::kHome), PageVerdict::kListed, 1),
      Queued(Judged(Saved("/a.html", 2, "/", EntryHow::kHomeLink), PageVerdict::kListed, 2), true),
      Judged(Saved("/c.html", 3, "/a.html", EntryHow::kVisit), PageVerdict::kListed, 3),
  };
  const std::optional<ResumePlan> plan = PlanResume(RunOf(Scope::kHomeAndSecondLevel, 2), saved);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->point.entries.size(), 3u);
  EXPECT_EQ(plan->point.rows.size(), 3u);
  EXPECT_TRUE(plan->point.jobs.empty());
}

}  // namespace
}  // namespace tovren
