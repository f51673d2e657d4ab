/*
 * Relays crawl events to the window by posting each handler call as a queued call on context_, so
 * it runs later in context_'s thread rather than the crawl thread. RunStarted resets the fetched
 * and failed counts that PageFetched raises and RunCounts reads.
 */
#include "window/crawl_events.h"

#include "window/report_texts.h"

#include <utility>

namespace tovren {

CrawlEvents::CrawlEvents(Handlers handlers) : handlers_(std::move(handlers)) {}

void CrawlEvents::Post(std::function<void()> call) {
  QMetaObject::invokeMethod(&context_, std::move(call), Qt::QueuedConnection);
}

void CrawlEvents::RunStarted(const Text& /*site_root*/) {
  fetched_ = 0;
  failed_ = 0;
  Post([this] { handlers_.run_started(); });
}

void CrawlEvents::HomePageRead(const Text& address, const FetchFacts& facts, bool body_empty) {
  const QString reason = UnreadableReason(facts, body_empty);
  if (reason.isEmpty()) return;
  Post([this, address, reason] { handlers_.home_page_unreadable(address, reason); });
}

void CrawlEvents::PageFetched(const Text& /*address*/, const FetchFacts& facts) {
  ++fetched_;
  // A status outside 200-299, or a body cut short, counts as failed.
  if (facts.status < 200 || facts.status > 299 || facts.cut_short) ++failed_;
}

CrawlEvents::Counts CrawlEvents::RunCounts() const {
  return Counts{fetched_.load(), failed_.load()};
}

void CrawlEvents::CrawlIdle() {
  Post([this] { handlers_.idle(); });
}

}  // namespace tovren
