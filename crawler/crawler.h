// Crawler: the crawl commands (Start, Stop, close) and the workers that read a site.
// The public commands are meant for one controlling thread (the window thread, or the
// headless mode's main thread); the crawl itself runs on a fixed set of threads owned by the
// Crawler: one for CrawlRun and one per worker routine (SecondLevelWorkerA/B, DeepWorkerA/B),
// each serving a queue of page jobs, and the network thread their transfers run on (its own
// TransferLoop, or the one CrawlOptions names). The thread count never grows with the site.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "crawler/crawl_memory.h"
#include "crawler/crawl_observer.h"
#include "crawler/crawl_state.h"
#include "crawler/fetch_retry.h"
#include "crawler/request_pacer.h"
#include "crawler/resume_point.h"
#include "crawler/window_port.h"
#include "fetch/transfer_loop.h"

namespace tovren {

struct FetchResult;

// An address longer than this many bytes is recorded but neither fetched nor followed
// (verdict kAddressTooLong): the addresses of a crawler trap grow without end.
inline constexpr size_t kMaxAddressBytes = 2048;
// The memory budget of a run's address store and queues unless one is chosen.
inline constexpr size_t kDefaultMemoryBudget = size_t{1} << 30;

// The longest delay a user may choose: ten minutes between two requests.
inline constexpr std::chrono::milliseconds kMostDelay{600000};

// The limits of one run.
struct CrawlLimits {
  // Pages a run reads at most (the home page among them; every page counts once, however
  // often it is tried). Past them the run stops as at a Stop's checkpoints (StopFlag): the
  // pages being read are finished, nothing more is read, what was collected stays, and the
  // state tells RunLimit::kPages. 0: no limit.
  int max_pages = 0;
  // How many links away from the home page (its own links are 1 away) a page may lie and
  // still be read. A page further away is recorded but neither fetched nor followed
  // (verdict kTooDeep). -1: no limit.
  int max_depth = -1;
  // The least time between the starts of two requests of the run, across all its threads
  // (more when robots.txt asks for it or a server answers 429; see RequestPacer).
  std::chrono::milliseconds delay{0};
  // Bytes the run's address store (CrawlState::StoreBytes) and its queues may hold; past
  // them the run stops as at its page limit, with RunLimit::kMemory.
  size_t max_memory = kDefaultMemoryBudget;
  // The pages in flight at once, and the connections open at once (1-16): the bound the run
  // sets on the crawl's TransferLoop when it starts.
  int connections = kDefaultConnections;
};

// Choices of the headless mode and the window beyond the two drop-down lists.
struct CrawlOptions {
  // Told about every step of the crawl (crawler/crawl_observer.h); null: nobody. Must outlive
  // the Crawler.
  CrawlObserver* observer = nullptr;
  // When set, asked (from crawl threads) before each page of the crawl is fetched, and before
  // each redirect is followed; false: the page is neither fetched nor listed (verdict kRobots;
  // a refused redirect counts as kRedirectOffSite). Must be thread-safe.
  std::function<bool(const Text& address)> may_fetch;
  // When set, asked for each fetched page that would be listed; true: the page is left out
  // of the table and the lists (verdict kNoindex), its links are still read.
  std::function<bool(const FetchResult& page)> leave_out;
  // When set, a home page that cannot be read (no answer, a non-2xx status, a redirect off the
  // site, a body that is empty, white space alone or cut short) ends the run: it is recorded
  // but not listed, and its links are not read, so no writer replaces a good sitemap with it.
  bool unreadable_home_ends_run = false;
  // When set, asked once at the start of each run: true makes the run read its pages as a
  // browser does (the complete mode, crawler/page_reading.h); false or unset, by the crawl's
  // own rules. Called on the CrawlRun thread.
  std::function<bool()> complete_mode;
  // The file of trusted certificates every https fetch of the crawl verifies the server
  // against; empty: the system's default bundle.
  std::string ca_file;
  // The limits of every run; when `limits_of_run` is set, it is asked instead at the start of
  // each run (the window's 设置 as they stand at 开始), from the run's thread.
  CrawlLimits limits;
  std::function<CrawlLimits()> limits_of_run;
  // How long a failed fetch waits before it is tried again (see crawler/fetch_retry.h).
  // The waits hold no CrawlLock, and a Stop, a new run or close ends them at once.
  RetryWaits retry_waits;
  // The pacer every request of the crawl takes its turn from; each run resets it to its
  // delay. Give the same one to whatever else sends requests to the site for the crawl (the
  // robots.txt reads). Null: the Crawler's own. Must outlive the Crawler.
  RequestPacer* pacer = nullptr;
  // The network thread every fetch of the crawl runs on (TransferLoop); give the same one to
  // the RobotsGate, so that robots.txt reads share the crawl's connections. Each run sets its
  // bound (CrawlLimits::connections). Null: the Crawler's own. Must outlive the Crawler.
  TransferLoop* transfers = nullptr;
  // What the crawl keeps of the site between runs (the crawl store); null: nothing. Asked
  // before each page is fetched, so that a page fetched before is asked for conditionally,
  // and told what each page brought; it also hears every observer call, and that a run is
  // being stopped. Must outlive the Crawler.
  CrawlMemory* memory = nullptr;
  // When set, asked at the start of each run, on the run's thread, with the run's site root:
  // an earlier run of that site to continue. A point given is continued (its rows listed
  // again, its pages still to read queued) instead of reading the home page.
  std::function<std::optional<ResumePoint>(const Text& site_root)> resume;
};

class Crawler {
 public:
  // `window` must outlive the Crawler. `sitemap_folder` is created by StartCommand.
  Crawler(WindowPort& window, std::filesystem::path sitemap_folder, CrawlOptions options = {});
  // Stops the crawl, aborts running fetches and joins every thread. A task that is inside a
  // WindowPort call is waited for, so the window must not stop serving calls (or must make
  // them return at once) before the Crawler is gone.
  ~Crawler();
  Crawler(const Crawler&) = delete;
  Crawler& operator=(const Crawler&) = delete;

  // 按钮_开始: starts a run when VisitedList holds 3 entries or fewer, else shows
  // "正在读取中..."; creates the sitemap folder; requests a stop of the previous run.
  void StartCommand();
  // The folder the next StartCommand creates (the thread of the commands).
  void SetSitemapFolder(std::filesystem::path folder);
  // 按钮_停止: retires the locks, empties VisitedList, enables Start, disables Stop, sets
  // StopFlag. Does not wait.
  void StopCommand();
  // Window close: retires the locks, empties VisitedList, stops, aborts running fetches and
  // waits (at most `limit`) for the crawl threads to finish their current step. Returns
  // whether they did. Afterwards StartCommand does nothing.
  bool CloseCommand(std::chrono::milliseconds limit = std::chrono::seconds(5));

  // True when no CrawlRun and no worker job is queued or running. The observer's CrawlIdle
  // is called each time this becomes true (it may arrive after a new Start: check again).
  bool IsIdle() const;
  // Waits until IsIdle() or until `limit` passes; returns IsIdle().
  bool WaitUntilIdle(std::chrono::milliseconds limit);

  CrawlState& state();
  const CrawlState& state() const;

  // Counters for progress output: links taken into the crawl (link visits that recorded a
  // new link, plus the home page's links) and fetches made in this process.
  // VisitCount: every entry ever taken into VisitedList by this Crawler (each run's home
  // page, its links after duplicate removal, and every link a visit recorded).
  long long VisitCount() const;
  // FetchCount: every page fetch this Crawler has made.
  long long FetchCount() const;
  // Number of CrawlLocks that are live (4 while a run holds its locks, 0 after Stop).
  int LiveLockCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tovren
