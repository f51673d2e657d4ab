// Crawls of a loopback site with the crawl store: conditional recrawls (validators only where
// the store has them, a 304 standing for the remembered page), a changed page, and runs
// continued from every moment at which the store may have been left.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "crawler/crawler.h"
#include "fetch/page_validators.h"
#include "store/crawl_store.h"
#include "store/resume_plan.h"
#include "store/store_recorder.h"
#include "tests/support/memory_window.h"
#include "tests/support/test_site.h"
#include "writers/writers_test_support.h"

namespace tovren {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::HeaderValue;
using testing::Page;
using testing::SitePage;
using testing::TempFolder;
using testing::TestSite;

using RowSet = std::set<std::pair<Text, Text>>;  // address, title

RowSet SetOf(const std::vector<ListedPage>& rows) {
  RowSet set;
  for (const ListedPage& row : rows) set.emplace(row.address, row.title);
  return set;
}

SitePage Tagged(SitePage page, std::string etag, std::string last_modified = {}) {
  page.etag = std::move(etag);
  page.last_modified = std::move(last_modified);
  return page;
}

// A tree of `count` pages, "/" and "/p1.html" on: page i links to pages 2i+1 and 2i+2 and,
// with `link_up`, back to the page that links to it. Page i has the ETag "vi" if tagged(i).
void AddTree(TestSite& site, int count, bool link_up, const std::function<bool(int)>& tagged) {
  auto path = [](int i) { return i == 0 ? std::string("/") : "/p" + std::to_string(i) + ".html"; };
  for (int i = 0; i < count; ++i) {
    std::vector<std::string> links;
    for (int child : {2 * i + 1, 2 * i + 2}) {
      if (child < count) links.push_back(path(child));
    }
    if (link_up && i > 0) links.push_back(path((i - 1) / 2));
    const SitePage page = Page("Page " + std::to_string(i), links);
    site.Add(path(i), tagged(i) ? Tagged(page, "\"v" + std::to_string(i) + "\"") : page);
  }
}

// A memory that hands everything to a recorder and freezes it after `cut` steps: the store is
// left as a crawl killed at that moment leaves it.
class CutMemory final : public CrawlMemory {
 public:
  CutMemory(StoreRecorder& recorder, int cut) : recorder_(recorder), left_(cut) {}

  std::optional<RememberedPage> Recall(const Text& a, ReadingMode m, bool links,
                                       bool noindex) override {
    return recorder_.Recall(a, m, links, noindex);
  }
  PageHistory HistoryOf(const FetchResult& page, const std::optional<RememberedPage>& b) override {
    return recorder_.HistoryOf(page, b);
  }
  void PageRead(const Text& a, const FetchResult& p, const PageTaken& t,
                const PageHistory& h) override {
    Step([&] { recorder_.PageRead(a, p, t, h); });
  }
  void PageKept(const Text& a, const RememberedPage& k, bool l) override {
    Step([&] { recorder_.PageKept(a, k, l); });
  }
  void RunStopping() override { recorder_.RunStopping(); }
  bool WantsLinkSeen() const override { return false; }
  void AddressRecorded(const Text& a, const Text& f, int p) override {
    Step([&] { recorder_.AddressRecorded(a, f, p); });
  }
  void PageFetched(const Text& a, const FetchFacts& f) override {
    Step([&] { recorder_.PageFetched(a, f); });
  }
  void PageJudged(const Text& a, PageVerdict v, const Text& t) override {
    Step([&] { recorder_.PageJudged(a, v, t); });
  }
  void PageQueued(const PageRecord& r, const Text& a) override {
    Step([&] { recorder_.PageQueued(r, a); });
  }
  void HomeLinksRecorded(int n) override { Step([&] { recorder_.HomeLinksRecorded(n); }); }
  void PageDone(const PageRecord& r) override { Step([&] { recorder_.PageDone(r); }); }
  void PageListed(const Text& a, std::uint64_t id) override {
    Step([&] { recorder_.PageListed(a, id); });
  }

 private:
  template <class Fn>
  void Step(Fn fn) {
    if (left_.fetch_sub(1) <= 0) recorder_.Freeze();
    fn();
  }
  StoreRecorder& recorder_;
  std::atomic<int> left_;
};

struct StoreRig {
  TestSite site;
  MemoryWindow window;
  TempFolder folder;
  fs::path file = folder / "store.sqlite";

  StoreRig() { window.SetAddress(site.Base()); }

  std::unique_ptr<CrawlStore> Open() {
    StoreOpening opened = CrawlStore::Open(file, site.Base());
    EXPECT_EQ(opened.fault, StoreFault::kNone) << opened.message;
    return std::move(opened.store);
  }

  // One crawl of the whole site. With a store (`memory_of` makes the crawl's memory from the
  // recorder), the run is begun, recorded and ended as finished; with `resume`, the store's
  // last run is continued instead of begun.
  std::vector<ListedPage> Crawl(
      bool with_store, bool resume = false,
      const std::function<CrawlMemory*(StoreRecorder&)>& memory_of = {},
      const std::function<bool(const FetchResult&)>& leave_out = {}, bool complete = false) {
    std::unique_ptr<CrawlStore> store;
    std::unique_ptr<StoreRecorder> recorder;
    std::optional<ResumePlan> plan;
    CrawlOptions options;
    options.leave_out = leave_out;
    if (complete) options.complete_mode = [] { return true; };
    std::int64_t run = 0;
    if (with_store) {
      store = Open();
      if (resume) {
        const std::optional<StoredRun> last = store->LastRun();
        EXPECT_TRUE(last && last->state != RunState::kFinished);
        plan = LoadResumePlan(*store, *last, 1 << 20);
        run = last->id;
        EXPECT_EQ(store->ContinueRun(run), "");
      }
      if (!plan) {
        EXPECT_EQ(store->BeginRun(Scope::kWholeSite, "--all", &run), "");
      }
      recorder = std::make_unique<StoreRecorder>(*store, run, plan ? plan->next_row_seq : 1);
      options.memory = memory_of ? memory_of(*recorder) : recorder.get();
      if (plan) {
        options.resume = [&plan](const Text&) {
          std::optional<ResumePoint> point = std::move(plan->point);
          plan.reset();
          return point;
        };
      }
    }
    std::vector<ListedPage> rows;
    {
      Crawler crawler(window, folder / "sitemap", options);
      window.SetCrawlScope(1);
      crawler.StartCommand();
      EXPECT_TRUE(crawler.WaitUntilIdle(30s));
      rows = crawler.state().Rows().rows;
    }
    if (recorder) {
      EXPECT_EQ(recorder->Finish(), "");
      EXPECT_EQ(store->EndRun(run, RunState::kFinished), "");
    }
    return rows;
  }

  // A run of the whole site begun in the store (`args`: its options as kept), recorded, and a
  // crawl with `limits` started on it; the test waits for it and ends it.
  struct RecordedRun {
    std::unique_ptr<CrawlStore> store;
    std::int64_t run = 0;
    std::unique_ptr<StoreRecorder> recorder;
    std::unique_ptr<Crawler> crawler;  // last: destroyed first
  };
  RecordedRun StartRecorded(const std::string& args, const CrawlLimits& limits) {
    RecordedRun r;
    r.store = Open();
    EXPECT_EQ(r.store->BeginRun(Scope::kWholeSite, args, &r.run), "");
    r.recorder = std::make_unique<StoreRecorder>(*r.store, r.run);
    CrawlOptions options;
    options.memory = r.recorder.get();
    options.limits = limits;
    r.crawler = std::make_unique<Crawler>(window, folder / "sitemap", options);
    window.SetCrawlScope(1);
    r.crawler->StartCommand();
    return r;
  }

  std::vector<testing::CapturedRequest> RequestsFor(const std::string& target) {
    std::vector<testing::CapturedRequest> out;
    for (const auto& r : site.server().Requests()) {
      if (r.target == target) out.push_back(r);
    }
    return out;
  }
};

// The second crawl asks every page it has validators for with those validators, and no other;
// the 304s stand for their pages, so the rows are the same and the pages found only through
// an unchanged page are still found.
TEST(StoreCrawlTest, ARecrawlAsksConditionallyAndKeepsTheSameRows) {
  StoreRig rig;
  const std::string lm = "Tue, 05 Mar 2024 12:00:00 GMT";
  rig.site.Add("/", Tagged(Page("Home", {"/a.html", "/b.html", "/quiet.html"}), "\"h1\""));
  rig.site.Add("/a.html", Tagged(Page("Page A", {"/c.html"}), "\"a1\""));
  rig.site.Add("/b.html", Page("Page B", {"/a.html"}));  // no validators
  rig.site.Add("/c.html", Tagged(Page("Page C", {"/d.html"}), "", lm));
  rig.site.Add("/d.html", Tagged(Page("Page D"), "\"d1\""));
  rig.site.Add("/quiet.html",
               Tagged(testing::RawPage("<title>Quiet page</title><meta name=robots content=noindex>"),
                      "\"q1\""));
  auto noindex = [](const FetchResult& page) {
    return page.body.find("noindex") != std::string::npos;
  };

  const std::vector<ListedPage> first = rig.Crawl(true, false, {}, noindex);
  for (const auto& r : rig.site.server().Requests()) {
    EXPECT_EQ(HeaderValue(r.headers, "If-None-Match"), "") << r.target;
    EXPECT_EQ(HeaderValue(r.headers, "If-Modified-Since"), "") << r.target;
  }
  rig.site.server().ClearRequests();

  const std::vector<ListedPage> second = rig.Crawl(true, false, {}, noindex);
  EXPECT_EQ(SetOf(second), SetOf(first));
  EXPECT_EQ(SetOf(first).size(), 5u);  // home, a, b, c, d; the quiet page asks for noindex
  struct Want {
    const char* target;
    const char* if_none_match;
    const char* if_modified_since;
  } want[] = {{"/", "\"h1\"", ""},       {"/a.html", "\"a1\"", ""}, {"/b.html", "", ""},
              {"/c.html", "", lm.c_str()}, {"/d.html", "\"d1\"", ""}, {"/quiet.html", "\"q1\"", ""}};
  for (const Want& w : want) {
    const auto requests = rig.RequestsFor(w.target);
    ASSERT_EQ(requests.size(), 1u) << w.target;
    EXPECT_EQ(HeaderValue(requests[0].headers, "If-None-Match"), w.if_none_match) << w.target;
    EXPECT_EQ(HeaderValue(requests[0].headers, "If-Modified-Since"), w.if_modified_since)
        << w.target;
  }
  EXPECT_EQ(rig.site.NotModifiedFor("/c.html"), 1);
  EXPECT_EQ(rig.site.NotModifiedFor("/quiet.html"), 1);
  // Each row keeps its history: the text did not change.
  std::map<Text, ListedPage> before;
  for (const ListedPage& row : first) before[row.address] = row;
  for (const ListedPage& row : second) {
    EXPECT_NE(row.fingerprint, 0u) << row.address;
    EXPECT_EQ(row.fingerprint, before[row.address].fingerprint) << row.address;
    EXPECT_EQ(row.changed, before[row.address].changed) << row.address;
    EXPECT_EQ(row.status, 200) << row.address;
  }
  for (const ListedPage& row : second) {
    if (row.address == rig.site.Base() + "/c.html") {
      EXPECT_EQ(row.last_modified, HttpDateOf(lm).value_or(-1));
    }
  }
}

// Read as a browser reads them (the complete mode), the remembered pages stand for their 304s
// too, the address a page names as its canonical one included; a page remembered from the
// other mode is fetched whole.
TEST(StoreCrawlTest, TheCompleteModeRemembersWhatItReads) {
  StoreRig rig;
  rig.site.Add("/", Tagged(Page("Home", {"/a.html", "/copy.html"}), "\"h1\""));
  rig.site.Add("/a.html", Tagged(Page("Page A", {"/b.html"}), "\"a1\""));
  rig.site.Add("/b.html", Tagged(Page("Page B"), "\"b1\""));
  rig.site.Add("/copy.html",
               Tagged(testing::RawPage("<html><head><title>Copy of A</title>"
                                       "<link rel=\"canonical\" href=\"/a.html\"></head>"
                                       "<body><a href=\"/c.html\">c</a></body></html>"),
                      "\"p1\""));
  rig.site.Add("/c.html", Tagged(Page("Page C"), "\"c1\""));
  const RowSet first = SetOf(rig.Crawl(true, false, {}, {}, /*complete=*/true));
  EXPECT_EQ(first.count({rig.site.Base() + "/copy.html", "Copy of A"}), 0u);
  EXPECT_EQ(first.size(), 4u) << "home, a, b, c";
  rig.site.server().ClearRequests();
  EXPECT_EQ(SetOf(rig.Crawl(true, false, {}, {}, /*complete=*/true)), first);
  for (const char* path : {"/", "/a.html", "/b.html", "/copy.html", "/c.html"}) {
    EXPECT_EQ(rig.site.NotModifiedFor(path), 1) << path;
  }
  // The default mode reads other titles and links: nothing it remembers of the complete mode
  // stands for it.
  rig.site.server().ClearRequests();
  rig.Crawl(true);
  for (const auto& r : rig.site.server().Requests()) {
    EXPECT_EQ(HeaderValue(r.headers, "If-None-Match"), "") << r.target;
  }
}

TEST(StoreCrawlTest, AChangedPageIsReadWholeAndItsChangeIsDated) {
  StoreRig rig;
  rig.site.Add("/", Tagged(Page("Home", {"/a.html"}), "\"h1\""));
  rig.site.Add("/a.html", Tagged(Page("Old title", {"/b.html"}), "\"a1\""));
  rig.site.Add("/b.html", Tagged(Page("Page B"), "\"b1\""));
  const std::vector<ListedPage> first = rig.Crawl(true);
  std::this_thread::sleep_for(1100ms);  // the store counts in seconds
  rig.site.Add("/a.html", Tagged(Page("New title", {"/b.html", "/c.html"}), "\"a2\""));
  rig.site.Add("/c.html", Tagged(Page("Page C"), "\"c1\""));
  rig.site.server().ClearRequests();
  const std::vector<ListedPage> second = rig.Crawl(true);

  EXPECT_EQ(SetOf(second), (RowSet{{rig.site.Base() + "/", "Home"},
                                   {rig.site.Base() + "/a.html", "Newtitle"},
                                   {rig.site.Base() + "/b.html", "PageB"},
                                   {rig.site.Base() + "/c.html", "PageC"}}));
  EXPECT_EQ(rig.site.NotModifiedFor("/a.html"), 0);
  EXPECT_EQ(rig.site.NotModifiedFor("/b.html"), 1);
  std::map<Text, ListedPage> was, now;
  for (const ListedPage& row : first) was[row.address] = row;
  for (const ListedPage& row : second) now[row.address] = row;
  const Text a = rig.site.Base() + "/a.html";
  EXPECT_NE(now[a].fingerprint, was[a].fingerprint);
  EXPECT_GT(now[a].changed, was[a].changed);
  const Text b = rig.site.Base() + "/b.html";
  EXPECT_EQ(now[b].changed, was[b].changed);
}

// A run interrupted at any moment and continued lists exactly what an uninterrupted crawl
// lists, each page once.
TEST(StoreCrawlTest, ARunContinuedFromAnyMomentListsWhatAWholeRunLists) {
  StoreRig rig;
  // A tree of 40 pages, each linking two further down and one back up. Every page but a few
  // has validators, so a continued run meets 304s as well.
  AddTree(rig.site, 40, /*link_up=*/true, [](int i) { return i % 7 != 3; });
  const RowSet whole = SetOf(rig.Crawl(false));
  ASSERT_EQ(whole.size(), 40u);

  for (int cut : {0, 1, 3, 6, 12, 25, 50, 100, 160, 240, 320}) {
    fs::remove(rig.file);
    fs::remove(rig.file.string() + "-wal");
    fs::remove(rig.file.string() + "-shm");
    {
      // The interrupted run: its store stops at the cut; the run is left unfinished.
      std::unique_ptr<CrawlStore> store = rig.Open();
      std::int64_t run = 0;
      ASSERT_EQ(store->BeginRun(Scope::kWholeSite, "--all", &run), "");
      StoreRecorder recorder(*store, run);
      CutMemory memory(recorder, cut);
      CrawlOptions options;
      options.memory = &memory;
      Crawler crawler(rig.window, rig.folder / "sitemap", options);
      rig.window.SetCrawlScope(1);
      crawler.StartCommand();
      ASSERT_TRUE(crawler.WaitUntilIdle(30s));
      EXPECT_EQ(recorder.Finish(), "");
      ASSERT_EQ(store->EndRun(run, RunState::kKilled), "");
    }
    std::unique_ptr<CrawlStore> store = rig.Open();
    const std::optional<StoredRun> last = store->LastRun();
    ASSERT_TRUE(last);
    const bool continues = LoadResumePlan(*store, *last, 1 << 20).has_value();
    store.reset();
    rig.site.server().ClearRequests();
    const std::vector<ListedPage> rows = rig.Crawl(true, /*resume=*/continues);
    // The home page's steps and its links come first, on one thread: from then on the run
    // continues, reading fewer pages the later it was cut; once everything was kept, none.
    EXPECT_EQ(continues, cut >= 8) << "cut after " << cut << " steps";
    if (continues) {
      EXPECT_LT(rig.site.RequestCount(), 41) << "cut after " << cut << " steps";
    }
    if (cut == 320) {
      EXPECT_EQ(rig.site.RequestCount(), 0);
    }
    EXPECT_EQ(SetOf(rows), whole) << "cut after " << cut << " steps";
    EXPECT_EQ(rows.size(), whole.size()) << "cut after " << cut << " steps: a page listed twice";
  }
}

// A run that its page limit stopped (its tasks stopping at their checkpoints, their pages
// half read) is continued to the whole site's pages, each listed once.
TEST(StoreCrawlTest, ARunStoppedByItsPageLimitIsContinuedToTheEnd) {
  StoreRig rig;
  AddTree(rig.site, 30, /*link_up=*/false, [](int) { return true; });
  const RowSet whole = SetOf(rig.Crawl(false));
  ASSERT_EQ(whole.size(), 30u);
  {
    CrawlLimits limits;
    limits.max_pages = 12;
    StoreRig::RecordedRun r = rig.StartRecorded("--all --max-pages 12", limits);
    ASSERT_TRUE(r.crawler->WaitUntilIdle(30s));
    EXPECT_EQ(r.crawler->state().LimitReached(), RunLimit::kPages);
    EXPECT_LE(r.crawler->state().Rows().rows.size(), 12u);
    EXPECT_EQ(r.recorder->Finish(), "");
    ASSERT_EQ(r.store->EndRun(r.run, RunState::kStopped), "");
  }
  rig.site.server().ClearRequests();
  const std::vector<ListedPage> rows = rig.Crawl(true, /*resume=*/true);
  EXPECT_EQ(SetOf(rows), whole);
  EXPECT_EQ(rows.size(), whole.size());
  // The home page was read before the limit: it is not read again.
  EXPECT_EQ(rig.site.RequestsFor("/"), 0);
}

// A run stopped while pages it had claimed were still in flight (several links of one page
// fetched at once) is continued to the whole site's pages, each listed once: the pages whose
// fetch the stop ended are read again.
TEST(StoreCrawlTest, ARunStoppedWithPagesInFlightIsContinuedToTheEnd) {
  StoreRig rig;
  // The home page links to two pages of six links each; each of those links to two more.
  auto path = [](int i) { return i == 0 ? std::string("/") : "/q" + std::to_string(i) + ".html"; };
  constexpr int kPages = 2 + 1 + 12 + 24;
  auto children = [](int i) {
    std::vector<int> out;
    if (i == 0) return std::vector<int>{1, 2};
    const int from = i <= 2 ? 3 + (i - 1) * 6 : 15 + (i - 3) * 2;
    const int width = i <= 2 ? 6 : 2;
    for (int c = from; c < from + width && c < kPages; ++c) out.push_back(c);
    return out;
  };
  for (int i = 0; i < kPages; ++i) {
    std::vector<std::string> links;
    for (int c : children(i)) links.push_back(path(c));
    rig.site.Add(path(i), Tagged(Page("Page " + std::to_string(i), links),
                                 "\"v" + std::to_string(i) + "\""));
  }
  const RowSet whole = SetOf(rig.Crawl(false));
  ASSERT_EQ(whole.size(), static_cast<size_t>(kPages));
  // The links of the first page are held: its routine keeps four of them in flight.
  std::vector<std::string> held;
  for (int c : children(1)) held.push_back(path(c));
  for (const std::string& h : held) rig.site.Hold(h);
  {
    CrawlLimits limits;
    limits.connections = 16;
    StoreRig::RecordedRun r = rig.StartRecorded("--all --connections 16", limits);
    for (size_t k = 0; k < 4; ++k) ASSERT_TRUE(rig.site.WaitHeld(held[k], 30s)) << held[k];
    r.crawler->StopCommand();
    ASSERT_TRUE(r.crawler->WaitUntilIdle(30s));
    EXPECT_EQ(r.recorder->Finish(), "");
    ASSERT_EQ(r.store->EndRun(r.run, RunState::kStopped), "");
  }
  for (const std::string& h : held) rig.site.Release(h);
  rig.site.server().ClearRequests();
  const std::vector<ListedPage> rows = rig.Crawl(true, /*resume=*/true);
  EXPECT_EQ(SetOf(rows), whole);
  EXPECT_EQ(rows.size(), whole.size());
  // Each page in flight at the stop is read again, whole.
  for (size_t k = 0; k < 4; ++k) EXPECT_GE(rig.site.RequestsFor(held[k]), 1) << held[k];
  EXPECT_EQ(rig.site.RequestsFor("/"), 0);
}

}  // namespace
}  // namespace tovren
