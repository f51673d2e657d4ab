// The pages still to read, as plain records: one queue per worker routine, owned by the crawl.
// A record says which page and how it was reached; that is what a saved crawl keeps. A job
// adds what only the running process has: the run it belongs to, the CrawlLock its routine
// holds, and the links a link visit already read for a deep page. Thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

#include "crawler/prefetched_links.h"

namespace tovren {

enum class PageKind {
  kSecondLevel,  // a page the home page links to: fetched, judged and listed, links read
  kDeep,         // a page a visit recorded ("网站全部链接"): its links read
};

struct PageRecord {
  PageKind kind = PageKind::kSecondLevel;
  int entry = 0;     // the page's VisitedList position (its address)
  int found_on = 0;  // VisitedList position of the page whose link recorded it (1: home page)
  int depth = 1;     // links away from the home page
};

struct PageJob {
  PageRecord record;
  std::uint64_t run = 0;
  int lock = 0;
  std::optional<PrefetchedLinks> links;
};

class PageQueue {
 public:
  void Push(PageJob job);
  // The oldest job, or nullopt when there is none.
  std::optional<PageJob> Pop();
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::deque<PageJob> jobs_;  // guarded by mutex_
};

}  // namespace tovren
