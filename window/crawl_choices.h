// CrawlChoices: the window's crawl settings that the crawl consults while it runs: whether
// robots.txt is obeyed, whether pages that ask for noindex are left out, whether a run
// reads its pages in the complete mode, and the limits and the request gap (asked once, at the
// run's start). The window's Crawler is made once, so its options ask this object at call time
// instead of holding the choices. It also holds the pacer of the crawl's requests, which the
// robots.txt reads share. Each run gets its own robots.txt gate for the site typed at its 开始
// (as the headless mode makes one per crawl). The setters and the run calls are for the window
// thread; the installed options may be called from every crawl thread at once.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "crawler/crawler.h"
#include "crawler/robots_gate.h"

namespace tovren {

class CrawlChoices {
 public:
  CrawlChoices() = default;
  // Aborts the robots.txt reads of the last run.
  ~CrawlChoices();
  CrawlChoices(const CrawlChoices&) = delete;
  CrawlChoices& operator=(const CrawlChoices&) = delete;

  void SetObeyRobots(bool obey) { obey_robots_ = obey; }
  void SetLeaveOutNoindex(bool leave_out) { leave_out_noindex_ = leave_out; }
  bool ObeyRobots() const { return obey_robots_; }
  bool LeaveOutNoindex() const { return leave_out_noindex_; }
  void SetCompleteMode(bool complete) { complete_mode_ = complete; }
  bool CompleteMode() const { return complete_mode_; }
  // The page limit and the depth limit (0: none) and the request gap in milliseconds, for
  // the runs that start from now on.
  void SetMaxPages(int pages) { max_pages_ = pages; }
  void SetMaxDepth(int depth) { max_depth_ = depth; }
  void SetRequestGapMs(int ms) { request_gap_ms_ = ms; }
  // The pages in flight and connections open at once (1-16), for the runs that start from
  // now on.
  void SetConnections(int connections) { connections_ = connections; }
  // The pages in flight of the current run (of the last one once it ended; before any run,
  // the default): the bound its start gave the network thread.
  int RunConnections() const { return transfers_.connections(); }

  // Whether the redirect target `target` was refused by the current run's robots.txt rules
  // rather than for leaving the site (for the crawl report); false when they are not obeyed.
  bool RefusedByRobots(const Text& target) const;

  // Sets may_fetch, leave_out, complete_mode, limits_of_run, pacer and transfers of `options`
  // to ask this object, which must outlive the Crawler they are given to.
  void Install(CrawlOptions& options);
  // A run for the site of `address_box` (the typed address, GBK) is about to start: the last
  // run's robots.txt reads are aborted and a new gate, reading nothing yet, takes its place.
  // An address that names no site gets no gate (the run will not fetch anything).
  void BeginRun(const Text& address_box);
  // 停止 or the window's close: the robots.txt reads of the run are aborted (a read aborted
  // disallows its host, so the stopped run fetches nothing more of it).
  void EndRun();

 private:
  struct Run {
    Run(Site site, RequestPacer& pacer, TransferLoop& transfers);
    const Site site;
    std::atomic<bool> cancel{false};
    RobotsGate gate;
  };
  std::shared_ptr<Run> CurrentRun() const;

  std::atomic<bool> obey_robots_{false};
  std::atomic<bool> leave_out_noindex_{false};
  std::atomic<bool> complete_mode_{false};
  std::atomic<int> max_pages_{0};
  std::atomic<int> max_depth_{0};
  std::atomic<int> request_gap_ms_{0};
  std::atomic<int> connections_{kDefaultConnections};
  RequestPacer pacer_;
  // The network thread of the crawl's fetches and of its robots.txt reads.
  TransferLoop transfers_{kDefaultConnections};
  mutable std::mutex mutex_;
  std::shared_ptr<Run> run_;  // guarded by mutex_; null before the first run
};

}  // namespace tovren
