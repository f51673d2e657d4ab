// The inside of Crawler, shared by its source files (crawler.cpp: the commands;
// crawl_run.cpp: CrawlRun and the home-page pass; crawl_workers.cpp: the workers and the
// link visit). Not a public header.
//
// Runs. Every StartCommand that starts a run gives it a new id and makes it the current run
// at once; every task carries its run id, and each change a task makes to the crawl state or
// the result table first checks, under state.mutex, that its run is still current. So a
// task of an earlier run (still fetching when a later run began) never lists, records or
// shows anything in the later run. Window calls that passed that check are counted
// (window_calls) so that a new run clears the table only after the last of them is done.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "crawler/crawl_locks.h"
#include "crawler/crawl_state.h"
#include "crawler/crawler.h"
#include "crawler/page_verdict.h"
#include "crawler/prefetched_links.h"
#include "crawler/routine_thread.h"
#include "crawler/window_port.h"
#include "fetch/page_fetcher.h"

namespace tovren {

enum class Routine { kSecondLevelA, kSecondLevelB, kDeepA, kDeepB };

// The handles of one run's four CrawlLocks.
struct RunLocks {
  int SecondLevelLockA = 0;
  int SecondLevelLockB = 0;
  int DeepLockA = 0;
  int DeepLockB = 0;
};

struct Crawler::Impl {
  Impl(WindowPort& window, std::filesystem::path sitemap_folder, CrawlOptions options);

  // crawl_run.cpp
  void CrawlRun(std::uint64_t run);
  // The home page's links, read from `body` and resolved against `read_from` (the home
  // page's final address, canonical), into VisitedList; then the second-level jobs.
  void HomePageLinkPass(std::uint64_t run, const Bytes& body, const Text& read_from,
                        const Site& site);

  // crawl_workers.cpp
  void SecondLevelWorker(Routine routine, std::uint64_t run, int lock, int entry);
  // `links`: the page's accepted links read from the link visit's fetch, or null to fetch.
  void DeepWorker(std::uint64_t run, int lock, int entry, const PrefetchedLinks* links);
  // The link loop of both worker kinds: every accepted link of the page fetched for
  // `page_address` goes to the visit, with a stop test after each candidate (and before each
  // when asked). Links are resolved against the page's final address; a body that is not
  // HTML or arrived cut short gives none.
  void ReadLinks(std::uint64_t run, const FetchResult& page, const Text& page_address,
                 const Site& site, bool test_before_each);
  // The link visit of `link`, an accepted link of the page `found_on` in canonical form.
  void VisitCanonical(std::uint64_t run, const Text& link, const Text& found_on,
                      const Site& site);
  // The accepted links of a page the visit fetched, for its deep worker; none when the fetch
  // did not complete or the links do not fit in the prefetch budget.
  std::optional<PrefetchedLinks> Prefetch(std::uint64_t run, const FetchResult& page,
                                          const Text& page_address, const Site& site);
  // The visit's start text ("已获取" S ...), when `run` is current. Returns whether it is; the
  // window call it began must then be ended with EndWindowCallLocked.
  bool ShowVisitStart(std::uint64_t run);
  // The link visit of a link that VisitedList holds at `position`.
  void VisitKnown(std::uint64_t run, int position, const Text& found_on);
  // The link visit of the link kept at `pending_position` in PendingLinks.
  void VisitPending(std::uint64_t run, int pending_position, const Text& found_on,
                    const Site& site);
  // Queues the job of VisitedList entry `entry` for `routine`, holding `lock`; a deep job may
  // carry its page's links.
  void QueueJob(Routine routine, std::uint64_t run, int lock, int entry,
                std::optional<PrefetchedLinks> links = std::nullopt);

  // Shared helpers (crawler.cpp).
  // Whether the run must stop at a checkpoint: StopFlag is set or `run` is no longer current.
  bool Stopping(std::uint64_t run) const;
  // Runs `call` (window operations) when `run` is still current; returns whether it ran.
  bool WindowCall(std::uint64_t run, const std::function<void()>& call);
  // Appends title and address to TitleList/UrlList and shows the row, when `run` is still
  // current. Returns whether it did.
  bool ListPage(std::uint64_t run, RowPlace where, const Text& number, const Text& address,
                const Text& title);
  // The worker's step 2: copies VisitedList entry `entry` and the site's limits when `run` is
  // current, `lock` is live and the entry exists; returns false otherwise.
  bool ReadEntry(std::uint64_t run, int lock, int entry, Text* page_address, Site* site);
  // Whether options.may_fetch allows fetching `url` (true when there is no such rule).
  bool MayFetch(const Text& url) const;
  // Fetches a page of the crawl. Redirects are followed only to hosts within `site`; any
  // other is not requested at all.
  FetchResult Fetch(const Text& url, const Site& site);
  // The verdict on a fetched page by its status, `rules` and the leave_out option; tells the
  // observer what was fetched and the verdict.
  PageVerdict Judge(const Text& address, const FetchResult& page, const Text& title,
                    TitleRules rules);
  void EndWindowCall();
  void EndWindowCallLocked();  // caller holds state.mutex
  // Retires `locks` in the given order (caller holds state.mutex).
  void RetireLocked(std::initializer_list<int> handles);

  WindowPort& window;
  const std::filesystem::path sitemap_folder;
  const CrawlOptions options;
  CrawlObserver& observer;  // options.observer, or one that does nothing
  CrawlState state;
  CrawlLocks locks;
  std::atomic<bool> cancel{false};             // handed to every FetchPage; set by close
  std::atomic<std::uint64_t> current_run{0};   // written under state.mutex
  std::uint64_t last_run = 0;                  // guarded by state.mutex
  bool closed = false;                         // guarded by state.mutex
  RunLocks run_locks;                          // guarded by state.mutex
  int window_calls = 0;                        // guarded by state.mutex
  std::condition_variable window_calls_done;   // waits on state.mutex
  PrefetchBudget prefetch_budget{kPrefetchBudgetBytes};
  std::atomic<long long> visit_count{0};
  std::atomic<long long> fetch_count{0};
  ActivityCounter activity;

  // Declared last: destroyed first, so each thread is joined before the state it uses goes.
  RoutineThread crawl_run_thread;
  RoutineThread second_level_a;
  RoutineThread second_level_b;
  RoutineThread deep_a;
  RoutineThread deep_b;
};

}  // namespace tovren
