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
#include "crawler/crawl_observer_pair.h"
#include "crawler/crawl_state.h"
#include "crawler/crawler.h"
#include "crawler/page_reading.h"
#include "crawler/page_verdict.h"
#include "crawler/page_queue.h"
#include "crawler/prefetched_links.h"
#include "crawler/request_pacer.h"
#include "crawler/routine_thread.h"
#include "crawler/window_port.h"
#include "fetch/page_fetcher.h"

namespace tovren {

enum class Routine { kSecondLevelA, kSecondLevelB, kDeepA, kDeepB };

// A page as the crawl got it: the fetch, and what the memory remembered of the page before.
// When the server answered 304 to the remembered validators (`kept`), the remembered answer
// stands for the body: `fetch.status` is then the remembered status, and the title, the
// canonical address and the links are the remembered ones (TitleOf, CanonicalOf,
// ForEachLinkOf).
struct PageAnswer {
  FetchResult fetch;
  std::optional<RememberedPage> before;
  bool kept = false;
  std::optional<bool> noindex;  // whether it asks not to be indexed, once that was asked
  // It answered whole: a body read to its end, or the remembered one.
  bool Whole() const {
    return kept || (fetch.completed && fetch.error.empty() && !fetch.cut_short);
  }
};

// The title of an answer read as `page`.
const Text& TitleOf(const PageAnswer& answer, const PageReading& page);
// The address of the site the page names as its canonical one, when not `own` (complete mode;
// see PageReading::CanonicalElsewhere).
std::optional<Text> CanonicalOf(const PageAnswer& answer, const PageReading& page,
                                const Text& read_from, const Text& own, const Site& site);
// Hands each accepted link of the answer to `link` (PageReading::ForEachLink).
bool ForEachLinkOf(const PageAnswer& answer, const PageReading& page, const Text& read_from,
                   const Site& site, const std::function<bool(Text&&)>& link);
// The row of a page listed from `answer`: its address, title, final status and Last-Modified,
// and the history of its text (with the memory).
ListedPage RowOf(const Text& address, const Text& title, const PageAnswer& answer,
                 const PageHistory& history);

struct Crawler::Impl {
  Impl(WindowPort& window, std::filesystem::path sitemap_folder, CrawlOptions options);

  // A read of a page started by StartRead, its first request under way, and finished by
  // FinishRead. Not movable: its request points into it.
  struct PendingRead {
    std::uint64_t run = 0;
    Text url;
    Site site;
    int held_lock = 0;
    Text extra_headers;
    PageAnswer answer;  // what the memory remembered, so far
    RequestPacer::Clock::time_point sent{};
    std::optional<PendingFetch> first;  // the first try
  };
  // A link visit begun by BeginVisit (the link recorded, its page's fetch under way when the
  // page is to be read) and not yet finished by FinishVisit.
  struct BegunVisit {
    Text link;
    Text found_on;
    CrawlState::VisitRecord record;
    int depth = 0;
    bool deep = false;  // a deep job is queued for the page when the visit finishes
    std::optional<PageVerdict> refusal;  // why the page is not read (bounds, robots.txt)
    std::unique_ptr<PendingRead> read;   // its read, when it is read
  };
  class VisitsAhead;  // crawl_workers.cpp

  // crawl_run.cpp
  void CrawlRun(std::uint64_t run);
  // The home page's links, read from `page` and resolved against `read_from` (the home
  // page's final address, canonical), into VisitedList, after `canonical` (the address the
  // page names as its canonical one, complete mode); then the second-level jobs.
  // With the memory, the links are collected into `links` (when it is not null), and the
  // page is remembered with them before they are taken in.
  void HomePageLinkPass(std::uint64_t run, const PageAnswer& answer, const PageReading& page,
                        const Text& read_from, const std::optional<Text>& canonical,
                        const Site& site, const PageHistory& history, std::vector<Text>* links);
  // Continues the run of an earlier process (`point`) as run `run`.
  void ResumeRun(std::uint64_t run, ResumePoint point);

  // crawl_workers.cpp
  // Runs the next job of `routine`'s queue (one is queued for every push to its thread).
  void RunNext(Routine routine);
  void SecondLevelWorker(Routine routine, const PageJob& job);
  // A deep job may carry its page's links, read from the link visit's fetch.
  void DeepWorker(Routine routine, const PageJob& job);
  // How many of its link visits `routine` may keep fetching at once: its share of the run's
  // pages in flight (CrawlLimits::connections, split over the four routines, at least one
  // each); one in the complete mode, where a visited page may lead to its canonical address
  // before the next link is visited.
  size_t VisitWidth(Routine routine) const;
  // The link loop of both worker kinds: every accepted link of `page` (read from
  // `read_from`, its final address) goes to the visit for the job `from`, with a stop test
  // after each link (and before each when asked); up to `width` visits fetch at once
  // (VisitsAhead). A body that is not HTML or arrived cut short gives none; a 304 the
  // remembered ones. With the memory, the links are collected
  // into `links` (when it is not null), which is reset when a stop cut the loop short.
  void ReadLinks(const PageJob& from, const PageAnswer& answer, const PageReading& page,
                 const Text& read_from, const Site& site, bool test_before_each,
                 size_t width, std::optional<std::vector<Text>>* links);
  // The link visit of `link`, an accepted link in canonical form of the page `found_on`,
  // whose links the job `from` reads (holding its CrawlLock); then, in the complete mode, the
  // visit of the address the page names as its canonical one, and so on along such names.
  void VisitCanonical(const PageJob& from, const Text& link, const Text& found_on,
                      const Site& site);
  // One link visit of VisitCanonical. Returns the address the visited page names as its
  // canonical one (complete mode), to be visited next.
  std::optional<Text> VisitOnce(const PageJob& from, const Text& link, const Text& found_on,
                                const Site& site);
  // Visits the addresses pages name as their canonical ones, from `next` (named by the page
  // `link`) on, one after another.
  void FollowCanonical(const PageJob& from, std::optional<Text> next, Text link,
                       const Site& site);
  // VisitOnce in two steps. BeginVisit: the start text, the record in VisitedList, and for a
  // page new to it every check before a fetch (bounds, robots.txt, the page limit) and the
  // start of its read; nullopt when the run is not current. FinishVisit: the read's end,
  // the verdict, the row, the memory, the deep job and the end text; gives what VisitOnce
  // gives.
  std::optional<BegunVisit> BeginVisit(const PageJob& from, const Text& link,
                                       const Text& found_on, const Site& site);
  std::optional<Text> FinishVisit(const PageJob& from, BegunVisit& visit, const Site& site);
  // The accepted links of a page the visit read, in page order; nullopt when the fetch did
  // not complete.
  std::optional<std::vector<Text>> VisitLinks(const PageAnswer& answer, const PageReading& page,
                                              const Text& read_from, const Site& site);
  // `accepted` (a visited page's links, read from `read_from`) kept for its deep worker;
  // none when they do not fit in the prefetch budget.
  std::optional<PrefetchedLinks> Prefetch(std::uint64_t run, const std::vector<Text>& accepted,
                                          const Text& read_from);
  // The visit's start text ("已获取" S ...), when `run` is current. Returns whether it is.
  bool ShowVisitStart(std::uint64_t run);
  // The link visit of a link that VisitedList holds at `position`.
  void VisitKnown(std::uint64_t run, int position, const Text& found_on);
  // Queues `job` (whose page is `address`) for `routine`.
  void QueueJob(Routine routine, PageJob job, const Text& address);

  // Shared helpers (crawler.cpp).
  // Runs `call` (window operations) when `run` is still current; returns whether it ran.
  bool WindowCall(std::uint64_t run, const std::function<void()>& call);
  // Lists `page` and shows its row, when `run` is still current. Returns whether it did.
  bool ListPage(std::uint64_t run, RowPlace where, const Text& number, ListedPage page);
  // Whether options.may_fetch allows fetching `url` (true when there is no such rule).
  bool MayFetch(const Text& url) const;
  // Why a page `depth` links away from the home page is neither fetched nor followed: its
  // address is too long, or it lies deeper than the run's depth limit. nullopt: neither.
  std::optional<PageVerdict> OutOfBounds(const Text& address, int depth) const;
  // A page of `run` is fetched for the task that holds the CrawlLock `held_lock` (0: none):
  // every request of it passes the site gate of `site` and takes its turn from the pacer; a
  // fetch that came back with a hiccup (WorthRetrying) is tried again after RetryWait, at
  // most kMostTries times in all, and the last try is the result. The fetch, its turns and
  // its waits end at once when the run is stopped or replaced. A 429 slows the pacer down.
  // `extra_headers` go with every request.
  // The request of one try; `sent` receives the time its last request took its turn. `site`
  // and `sent` must outlive the fetch.
  FetchRequest RequestOf(std::uint64_t run, const Text& url, const Site& site, int held_lock,
                         const Text& extra_headers, RequestPacer::Clock::time_point* sent);
  // The tries of `read` from its first one's answer `page` on: the 429 slow-down and the
  // tries again.
  FetchResult Retried(const PendingRead& read, FetchResult page);
  // Reads the page `url`, known to the memory as `address`, fetched as above: with the
  // memory, a page it remembers is asked for with its validators, and a 304 stands for the
  // remembered answer. `need_links`: its links are to be read.
  PageAnswer Read(std::uint64_t run, const Text& url, const Site& site, int held_lock,
                  bool need_links, const Text& address);
  PageAnswer Read(std::uint64_t run, const Text& url, const Site& site, int held_lock,
                  bool need_links) {
    return Read(run, url, site, held_lock, need_links, url);
  }
  // Read in two steps: StartRead asks the memory and starts the first try (its turn and the
  // gate on the calling thread), FinishRead waits for it and tries again as above. A
  // PendingRead destroyed unfinished ends its fetch at once (nothing of it is kept).
  std::unique_ptr<PendingRead> StartRead(std::uint64_t run, const Text& url, const Site& site,
                                         int held_lock, bool need_links, const Text& address);
  PageAnswer FinishRead(PendingRead& read);
  // The history of a page's text (with the memory; else nothing is known).
  PageHistory History(const PageAnswer& answer);
  // Tells the memory what the page of `address` brought (nothing without one, or when it did
  // not answer whole): `title` and `canonical` as the run took them, `links` when all were
  // read.
  void Remember(const Text& address, const PageAnswer& answer, const Text& title,
                const std::optional<Text>& canonical, const PageHistory& history,
                const std::vector<Text>* links);
  // Counts a page towards `run`'s page limit (CrawlState::CountPage); past it the run stops,
  // and the memory is told so. Returns whether the page may be read.
  bool CountPage(std::uint64_t run);
  // Tells the memory that the run is being stopped.
  void NoteStopping();
  // Waits until `until` with the CrawlLock `held_lock` (0: none) left for the wait and
  // taken again after it. Returns whether the run is still current and the lock held again;
  // a Stop, a new run or close ends the wait at once (false).
  bool WaitAway(std::uint64_t run, int held_lock, RequestPacer::Clock::time_point until);
  // Stops `run` (RunLimit::kMemory) when `store_bytes` and the queued jobs outgrow its budget.
  void CheckMemory(std::uint64_t run, size_t store_bytes);
  // The verdict on a fetched page by its status, `rules`, whether it names another address
  // as its canonical one (complete mode) and the leave_out option; tells the observer what
  // was fetched and the verdict.
  PageVerdict Judge(const Text& address, PageAnswer& answer, const Text& title,
                    TitleRules rules, bool canonical_elsewhere = false);

  WindowPort& window;
  std::filesystem::path sitemap_folder;  // the commands' thread only
  const CrawlOptions options;
  CrawlMemory* const memory;  // options.memory
  // options.observer and the memory, when there is one
  const std::unique_ptr<ObserverPair> observers;
  CrawlObserver& observer;  // options.observer (with the memory), or one that does nothing
  CrawlState state;
  std::atomic<bool> cancel{false};  // handed to every FetchPage; set by close
  // The pages still to read, one queue per routine; each routine's thread takes from its own.
  std::array<PageQueue, 4> queues;
  PrefetchBudget prefetch_budget{kPrefetchBudgetBytes};
  std::atomic<long long> visit_count{0};
  std::atomic<long long> fetch_count{0};
  std::atomic<long long> queued_jobs{0};  // jobs in `queues`
  // The limits of the current run, set by CrawlRun before it reads anything (a task of an
  // earlier run that is still at work may read the later run's: its own steps fail anyway).
  std::atomic<int> max_pages{0};
  std::atomic<int> max_depth{-1};
  std::atomic<size_t> max_memory{kDefaultMemoryBudget};
  std::atomic<int> connections{kDefaultConnections};  // the pages in flight (VisitWidth)
  RequestPacer own_pacer;
  RequestPacer& pacer;  // options.pacer, or own_pacer
  ActivityCounter activity;
  // Declared before the threads: each of them is joined before the loop they fetch on goes.
  std::unique_ptr<TransferLoop> own_transfers;  // when options.transfers is null
  TransferLoop& transfers;

  // Declared last: destroyed first, so each thread is joined before the state it uses goes.
  RoutineThread crawl_run_thread;
  RoutineThread second_level_a;
  RoutineThread second_level_b;
  RoutineThread deep_a;
  RoutineThread deep_b;
};

}  // namespace tovren
