/*
 * Follows a crawl on behalf of the headless run: it records how the home page was read and passes
 * every observer call unchanged to the next observer. HomePageRead turns the fetch facts into a
 * problem text, keeps the address and text under the mutex, then sets the two atomic flags. This
 * lets the main thread poll HomePageFailed without locking and read the texts once HomePageRead
 * returns true.
 */
#include "cli/crawl_watch.h"

#include "crawler/page_verdict.h"
#include "fetch/page_decoding.h"

namespace tovren {
// Each fault gets its own text; the final return covers a value outside the listed enumerators.
std::string HomePageProblem(const FetchFacts& facts, bool body_empty) {
  const std::string status = "HTTP " + std::to_string(facts.status);
  switch (HomePageFaultOf(facts, body_empty)) {
    case HomePageFault::kNone: return "";
    case HomePageFault::kRedirectOffSite:
      return "redirected off the site to " + LocalToUtf8(facts.refused_redirect);
    case HomePageFault::kCutShort: return "cut short (" + facts.error + ")";
    case HomePageFault::kNoResponse: return facts.error.empty() ? "no response" : facts.error;
    case HomePageFault::kHttpStatus: return status;
    case HomePageFault::kEmptyBody: return status + " with an empty body";
  }
  return "";
}

// A null `next` is bound to NoCrawlObserver(), so the forwarding methods never test for null.
CrawlWatch::CrawlWatch(CrawlObserver* next) : next_(next != nullptr ? *next : NoCrawlObserver()) {}

bool CrawlWatch::HomePageRead() const { return home_read_.load(); }
bool CrawlWatch::HomePageFailed() const { return home_failed_.load(); }

Text CrawlWatch::HomeAddress() const {
  std::scoped_lock lock(mutex_);
  return home_address_;
}

std::string CrawlWatch::HomeProblem() const {
  std::scoped_lock lock(mutex_);
  return home_problem_;
}

void CrawlWatch::HomePageRead(const Text& address, const FetchFacts& facts, bool body_empty) {
  // Emptiness is taken before the move below, because home_problem_ takes over the text.
  std::string problem = HomePageProblem(facts, body_empty);
  const bool failed = !problem.empty();
  {
    std::scoped_lock lock(mutex_);
    home_address_ = address;
    home_problem_ = std::move(problem);
  }
  // home_failed_ is stored before home_read_, so a thread that sees the page as read also sees
  // whether it failed.
  home_failed_ = failed;
  home_read_ = true;
  next_.HomePageRead(address, facts, body_empty);
}

void CrawlWatch::RunStarted(const Text& site_root) { next_.RunStarted(site_root); }
void CrawlWatch::AddressRecorded(const Text& address, const Text& found_on, int position) {
  next_.AddressRecorded(address, found_on, position);
}
void CrawlWatch::LinkSeen(const Text& page, const Text& address) { next_.LinkSeen(page, address); }
void CrawlWatch::PageFetched(const Text& address, const FetchFacts& facts) {
  next_.PageFetched(address, facts);
}
void CrawlWatch::PageJudged(const Text& address, PageVerdict verdict, const Text& title) {
  next_.PageJudged(address, verdict, title);
}
void CrawlWatch::CrawlIdle() { next_.CrawlIdle(); }

}  // namespace tovren
