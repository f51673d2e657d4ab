// CrawlMemory: what a crawl keeps of its site between runs (the crawl store, store/). Before a
// page is fetched the crawl asks what is remembered of it, so that the request can carry the
// page's validators (If-None-Match, If-Modified-Since) and a 304 answer can stand for the
// remembered status, title and links; after a page was read the memory is told what came.
// It hears the crawl as a CrawlObserver too. Called from every crawl thread at once with no
// crawler lock held: an implementation must be thread-safe and must not call back into the
// Crawler.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "crawler/crawl_observer.h"
#include "crawler/page_reading.h"
#include "fetch/page_fetcher.h"
#include "fetch/page_validators.h"

namespace tovren {

// What the memory holds of a page.
struct RememberedPage {
  std::int64_t first_seen = 0;  // when a run first took it in
  // Whether the fields below stand for the page when its server answers 304 to them: the
  // page answered 2xx with HTML and validators, it was read in the mode asked for, and what
  // the caller needs (links, the noindex answer) was kept. Without it the page is fetched
  // whole.
  bool usable = false;
  PageValidators validators;
  int status = 0;
  Text title;  // the title it was judged by
  std::optional<Text> canonical;  // the address it names as its canonical one (complete mode)
  std::uint64_t fingerprint = 0;
  std::int64_t changed = 0;  // when its text content last changed
  std::optional<bool> noindex;
  std::vector<Text> links;  // its accepted links in page order, when they were asked for
};

// What a run took from a page it read whole, for the memory.
struct PageTaken {
  ReadingMode mode = ReadingMode::kDefault;
  Text title;                     // the title it was judged by
  std::optional<Text> canonical;  // the address it names as its canonical one (complete mode)
  // Its accepted links in page order, when they were all read; null when they were not.
  const std::vector<Text>* links = nullptr;
  std::optional<bool> noindex;    // whether it asks not to be indexed, when that was asked
};

// What the memory knows of a page's text once it was read: the fingerprint and when it last
// changed (for a page new to the memory, now).
struct PageHistory {
  std::uint64_t fingerprint = 0;
  std::int64_t changed = 0;
};

class CrawlMemory : public CrawlObserver {
 public:
  // What is remembered of `address`; nullopt when nothing is. `usable` is set only when the
  // remembered answer can stand for a 304 to a run reading in `mode`: with `need_links` its
  // links were kept, with `need_noindex` its noindex answer was.
  virtual std::optional<RememberedPage> Recall(const Text& address, ReadingMode mode,
                                               bool need_links, bool need_noindex) = 0;
  // The history of a page that answered whole with `page`: the fingerprint of its text, and
  // when that last changed, judged against `before` (what Recall gave for it).
  virtual PageHistory HistoryOf(const FetchResult& page,
                                const std::optional<RememberedPage>& before) = 0;
  // The page of `address` answered whole with `page` (any status); `taken` is what the run
  // took from it, `history` as HistoryOf gave it. Told once its links were visited, when
  // they were.
  virtual void PageRead(const Text& address, const FetchResult& page, const PageTaken& taken,
                        const PageHistory& history) = 0;
  // The page of `address` answered 304 to the validators of `kept`: it stands as remembered.
  // `links_used`: its remembered links stood for this read.
  virtual void PageKept(const Text& address, const RememberedPage& kept, bool links_used) = 0;
  // The run is being stopped (停止, close, a 开始 while it works, or one of its limits): what
  // its tasks do from now on (fetches aborted, pages dropped or left half read) tells nothing
  // of its pages.
  virtual void RunStopping() = 0;
};

}  // namespace tovren
