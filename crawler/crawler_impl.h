// The inside of Crawler, shared by its source files (crawler.cpp: the commands;
// crawl_run.cpp: CrawlRun and the home-page pass; crawl_workers.cpp: the workers and the
// link visit). Not a public header.
//
// Runs. Every StartCommand that starts a run gives it a new id and makes it the current run
// at once; every task carries its run id. The crawl's data lives in CrawlState, whose steps
// check that their run is still current, so a task of an earlier run (still fetching when a
// later run began) never lists, records or shows anything in the later run.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "crawler/crawl_locks.h"
#include "crawler/crawl_state.h"
#include "crawler/crawler.h"
#include "crawler/page_verdict.h"
#include "crawler/page_queue.h"
#include "crawler/prefetched_links.h"
#include "crawler/routine_thread.h"
#include "crawler/window_port.h"
#include "fetch/page_fetcher.h"

namespace tovren {

enum class Routine { kSecondLevelA, kSecondLevelB, kDeepA, kDeepB };

// The row of a page listed from `page`: its address, title, final status and Last-Modified.
ListedPage RowOf(const Text& address, const Text& title, const FetchResult& page);

struct Crawler::Impl {
  Impl(WindowPort& window, std::filesystem::path sitemap_folder, CrawlOptions options);

  // crawl_run.cpp
  void CrawlRun(std::uint64_t run);
  // The home page's links, read from `body` and resolved against `read_from` (the home
  // page's final address, canonical), into VisitedList; then the second-level jobs.
  void HomePageLinkPass(std::uint64_t run, const Bytes& body, const Text& read_from,
                        const Site& site);

  // crawl_workers.cpp
  // Runs the next job of `routine`'s queue (one is queued for every push to its thread).
  void RunNext(Routine routine);
  void SecondLevelWorker(Routine routine, const PageJob& job);
  // A deep job may carry its page's links, read from the link visit's fetch.
  void DeepWorker(const PageJob& job);
  // The link loop of both worker kinds: every accepted link of the page fetched for
  // `page_address` (the record `from`) goes to the visit, with a stop test after each
  // candidate (and before each when asked). Links are resolved against the page's final
  // address; a body that is not HTML or arrived cut short gives none.
  void ReadLinks(std::uint64_t run, const FetchResult& page, const Text& page_address,
                 const Site& site, bool test_before_each, const PageRecord& from);
  // The link visit of `link`, an accepted link in canonical form of the page `found_on`,
  // whose record is `from`.
  void VisitCanonical(std::uint64_t run, const Text& link, const Text& found_on,
                      const Site& site, const PageRecord& from);
  // The accepted links of a page the visit fetched, for its deep worker; none when the fetch
  // did not complete or the links do not fit in the prefetch budget.
  std::optional<PrefetchedLinks> Prefetch(std::uint64_t run, const FetchResult& page,
                                          const Text& page_address, const Site& site);
  // The visit's start text ("已获取" S ...), when `run` is current. Returns whether it is.
  bool ShowVisitStart(std::uint64_t run);
  // The link visit of a link that VisitedList holds at `position`.
  void VisitKnown(std::uint64_t run, int position, const Text& found_on);
  // The link visit of the link kept at `pending_position` in PendingLinks.
  void VisitPending(std::uint64_t run, int pending_position, const Text& found_on,
                    const Site& site, const PageRecord& from);
  // Queues `job` (whose page is `address`) for `routine`.
  void QueueJob(Routine routine, PageJob job, const Text& address);

  // Shared helpers (crawler.cpp).
  // Runs `call` (window operations) when `run` is still current; returns whether it ran.
  bool WindowCall(std::uint64_t run, const std::function<void()>& call);
  // Lists `page` and shows its row, when `run` is still current. Returns whether it did.
  bool ListPage(std::uint64_t run, RowPlace where, const Text& number, ListedPage page);
  // Whether options.may_fetch allows fetching `url` (true when there is no such rule).
  bool MayFetch(const Text& url) const;
  // Fetches a page of `run`. Every request of it passes the site gate of `site`; the fetch is
  // aborted at once when the run is stopped or replaced.
  FetchResult Fetch(std::uint64_t run, const Text& url, const Site& site);
  // The verdict on a fetched page by its status, `rules` and the leave_out option; tells the
  // observer what was fetched and the verdict.
  PageVerdict Judge(const Text& address, const FetchResult& page, const Text& title,
                    TitleRules rules);

  WindowPort& window;
  std::filesystem::path sitemap_folder;  // the commands' thread only
  const CrawlOptions options;
  CrawlObserver& observer;  // options.observer, or one that does nothing
  CrawlState state;
  std::atomic<bool> cancel{false};  // handed to every FetchPage; set by close
  // The pages still to read, one queue per routine; each routine's thread takes from its own.
  std::array<PageQueue, 4> queues;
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
