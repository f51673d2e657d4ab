// CrawlObserver: what a crawl reports besides the window operations, for the crawl report,
// the headless mode's checks and the window's title. Every call comes from a crawl thread
// (or the thread of a command) with no crawler lock held; an observer must be thread-safe
// and must not call back into the Crawler from inside a call. The default does nothing.
#pragma once

#include <cstdint>
#include <string>

#include "crawler/page_queue.h"
#include "text/text.h"

namespace tovren {

// Why a fetched or recorded page is, or is not, in the result table.
enum class PageVerdict {
  kListed,
  kHttpStatus,          // the final status was not 2xx
  kTitle404,            // the title holds "404"
  kTitle400,            // the title holds "400"
  kTitleShort,          // the title has 2 bytes or fewer
  kTitleNotFound,       // the title holds "无法找到该页"
  kRedirectOffSite,     // a redirect led off the site and was not followed
  kNoResponse,          // nothing came back (no connection, no answer, a time-out)
  kRobots,              // robots.txt disallows the address; it was not fetched
  kNoindex,             // the page asks not to be indexed
  kNotHtml,             // complete mode: a 2xx answer that is not HTML
  kCanonical,           // complete mode: the page names another address of the site as its
                        // canonical one, which is visited in its place
  kAddressTooLong,      // its address is longer than kMaxAddressBytes; it was not fetched
  kTooDeep,             // it lies further from the home page than the depth limit; not fetched
};

// What one page fetch brought, without the body.
struct FetchFacts {
  int status = 0;          // final HTTP status; 0 when no response arrived
  Text final_address;      // after redirects; "" when none was followed
  Text refused_redirect;   // the off-site redirect target that was not followed, else ""
  std::string error;       // the transfer error when the fetch failed or got no response
  long long bytes = 0;     // body size
  double ms = 0;           // fetch time (of the last try)
  int tries = 1;           // how often the page was asked for; the rest is of the last try
  bool completed = false;  // the body was read to its end
  bool cut_short = false;  // a response began but did not arrive whole
};

class CrawlObserver {
 public:
  virtual ~CrawlObserver() = default;

  // A run began reading `site_root` (after the lists and the table were emptied).
  virtual void RunStarted(const Text& /*site_root*/) {}
  // `address` was taken into the crawl (VisitedList): the home page (found_on ""), a link of
  // the home page (found_on the home page's address), or a link that a visit recorded
  // (found_on the page whose link it was). `position` is its 1-based place in VisitedList,
  // which orders the records of a run exactly (calls from two threads may overtake).
  virtual void AddressRecorded(const Text& /*address*/, const Text& /*found_on*/,
                               int /*position*/) {}
  // A same-site link on page `page` led to `address` (known or new, in its recorded form).
  virtual void LinkSeen(const Text& /*page*/, const Text& /*address*/) {}
  // Whether LinkSeen is wanted at all. False spares the crawl a copy of every known link it
  // meets (most of the links of a large site).
  virtual bool WantsLinkSeen() const { return true; }
  // The page of `address` was fetched to be judged (home page, second-level page, visit).
  virtual void PageFetched(const Text& /*address*/, const FetchFacts& /*facts*/) {}
  // The verdict on the page of `address`, with the title it was judged by.
  virtual void PageJudged(const Text& /*address*/, PageVerdict /*verdict*/,
                          const Text& /*title*/) {}
  // A page was queued for a worker routine (`address`: its VisitedList entry), and later done
  // with (read, or dropped by a stop or a new run): what a saved crawl would keep, and drop.
  virtual void PageQueued(const PageRecord& /*record*/, const Text& /*address*/) {}
  // The home page's links are all recorded: VisitedList entries 2 to `last_position` (a run
  // that continues an earlier one says nothing of them again).
  virtual void HomeLinksRecorded(int /*last_position*/) {}
  virtual void PageDone(const PageRecord& /*record*/) {}
  // The page of `address` was listed as the row (UrlList and TitleList entry) with id `id`.
  virtual void PageListed(const Text& /*address*/, std::uint64_t /*id*/) {}
  // The home page of the run was fetched; `facts` say what came back, `body_empty` whether
  // it brought no usable body: none at all, white space alone, or one cut short.
  virtual void HomePageRead(const Text& /*address*/, const FetchFacts& /*facts*/,
                            bool /*body_empty*/) {}
  // Every queued and running crawl task has ended: the crawl is idle (finished or stopped).
  virtual void CrawlIdle() {}
};

// The observer of a crawl that nobody observes: it hears nothing and wants no links.
inline CrawlObserver& NoCrawlObserver() {
  class Nobody final : public CrawlObserver {
   public:
    bool WantsLinkSeen() const override { return false; }
  };
  static Nobody nobody;
  return nobody;
}

}  // namespace tovren
