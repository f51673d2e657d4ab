// Crawler: the crawl commands (Start, Stop, close) and the workers that read a site.
// The public commands are meant for one controlling thread (the window thread, or the
// headless mode's main thread); the crawl itself runs on a fixed set of threads owned by the
// Crawler: one for CrawlRun and one per worker routine (SecondLevelWorkerA/B, DeepWorkerA/B),
// each serving a queue of page jobs. The thread count never grows with the site.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "crawler/crawl_memory.h"
#include "crawler/crawl_observer.h"
#include "crawler/crawl_state.h"
#include "crawler/resume_point.h"
#include "crawler/window_port.h"

namespace tovren {

struct FetchResult;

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
  // What the crawl keeps of the site between runs (the crawl store); null: nothing. Asked
  // before each page is fetched, so that a page fetched before is asked for conditionally,
  // and told what each page brought; it also hears every observer call. Must outlive the
  // Crawler.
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
