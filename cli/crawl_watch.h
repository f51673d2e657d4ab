// CrawlWatch: what the headless mode itself follows of a crawl — how the home page was read —
// passing every call on to the crawl report when one is asked for. Thread-safe: the observer
// calls come from crawl threads, the questions from the main thread (HomePageFailed from any).
#pragma once

#include <atomic>
#include <mutex>
#include <string>

#include "crawler/crawl_observer.h"

namespace tovren {

// Why a home page that came back as `facts` (with no usable body when `body_empty`) is no
// ground for a sitemap, in UTF-8, or "" when it is: "HTTP 503", "HTTP 200 with an empty body"
// (white space alone counts as empty), "cut short (...)", the transfer error ("Connection
// refused ..."), "no response", or "redirected off the site to ADDRESS".
std::string HomePageProblem(const FetchFacts& facts, bool body_empty);

class CrawlWatch : public CrawlObserver {
 public:
  // `next` (may be null) receives every call after the watch has seen it; must outlive it.
  explicit CrawlWatch(CrawlObserver* next);

  // Whether the home page has been read (HomePageRead came).
  bool HomePageRead() const;
  // Whether it came back unusable (see HomePageProblem). Lock-free.
  bool HomePageFailed() const;
  // The home page's address and HomePageProblem of what came back ("" before it was read).
  Text HomeAddress() const;
  std::string HomeProblem() const;

  // CrawlObserver
  void RunStarted(const Text& site_root) override;
  void AddressRecorded(const Text& address, const Text& found_on, int position) override;
  void LinkSeen(const Text& page, const Text& address) override;
  bool WantsLinkSeen() const override { return next_.WantsLinkSeen(); }
  void PageFetched(const Text& address, const FetchFacts& facts) override;
  void PageJudged(const Text& address, PageVerdict verdict, const Text& title) override;
  void PageListed(const Text& address, std::uint64_t id) override { next_.PageListed(address, id); }
  void HomePageRead(const Text& address, const FetchFacts& facts, bool body_empty) override;
  void CrawlIdle() override;

 private:
  CrawlObserver& next_;
  std::atomic<bool> home_read_{false};
  std::atomic<bool> home_failed_{false};
  mutable std::mutex mutex_;
  Text home_address_;        // guarded by mutex_
  std::string home_problem_;  // guarded by mutex_
};

}  // namespace tovren
