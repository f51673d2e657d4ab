// CrawlEvents: the crawl observer of the window. It hands the few crawl events the window
// shows (a run began, its home page cannot be read, the crawl became idle) to the window
// thread as values, never waiting for it, and counts the pages of the current run for the
// status bar (RunCounts may be read from any thread). The observer calls may come from any crawl thread
// at the same time; the handlers run on the thread that made this object, in the order of
// the calls. Events still queued when this object is destroyed are dropped.
#pragma once

#include <QObject>

#include <atomic>
#include <functional>

#include "crawler/crawl_observer.h"

namespace tovren {

class CrawlEvents : public CrawlObserver {
 public:
  struct Handlers {
    std::function<void()> run_started;
    // The home page at `address` cannot be read, for `reason` (UnreadableReason).
    std::function<void(const Text& address, const QString& reason)> home_page_unreadable;
    // The crawl was idle when the event was sent; it may have started again since.
    std::function<void()> idle;
  };

  // The pages of the run that began last: fetched, and failed (no response, a non-2xx final
  // status, or a body cut short).
  struct Counts {
    long long fetched = 0;
    long long failed = 0;
  };

  // Must be made on the window thread.
  explicit CrawlEvents(Handlers handlers);

  void RunStarted(const Text& site_root) override;
  void HomePageRead(const Text& address, const FetchFacts& facts, bool body_empty) override;
  void CrawlIdle() override;
  void PageFetched(const Text& address, const FetchFacts& facts) override;
  Counts RunCounts() const;
  // The window shows no links of pages: the crawl need not copy them for it.
  bool WantsLinkSeen() const override { return false; }

 private:
  void Post(std::function<void()> call);

  const Handlers handlers_;
  std::atomic<long long> fetched_{0};
  std::atomic<long long> failed_{0};
  QObject context_;  // lives on the window thread; queued calls die with it
};

}  // namespace tovren
