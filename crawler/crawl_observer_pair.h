// ObserverPair: one crawl observer that hands every call to two others, first to `first`, then
// to `second`, so that two readers of a crawl (the window's events and its crawl report) hear
// the same crawl. It wants the links of pages when either of them does. Thread-safe as the two
// are; both must outlive it.
#pragma once

#include "crawler/crawl_observer.h"

namespace tovren {

class ObserverPair final : public CrawlObserver {
 public:
  ObserverPair(CrawlObserver& first, CrawlObserver& second) : first_(first), second_(second) {}

  void RunStarted(const Text& site_root) override {
    first_.RunStarted(site_root);
    second_.RunStarted(site_root);
  }
  void AddressRecorded(const Text& address, const Text& found_on, int position) override {
    first_.AddressRecorded(address, found_on, position);
    second_.AddressRecorded(address, found_on, position);
  }
  void LinkSeen(const Text& page, const Text& address) override {
    if (first_.WantsLinkSeen()) first_.LinkSeen(page, address);
    if (second_.WantsLinkSeen()) second_.LinkSeen(page, address);
  }
  bool WantsLinkSeen() const override {
    return first_.WantsLinkSeen() || second_.WantsLinkSeen();
  }
  void PageFetched(const Text& address, const FetchFacts& facts) override {
    first_.PageFetched(address, facts);
    second_.PageFetched(address, facts);
  }
  void PageJudged(const Text& address, PageVerdict verdict, const Text& title) override {
    first_.PageJudged(address, verdict, title);
    second_.PageJudged(address, verdict, title);
  }
  void PageQueued(const PageRecord& record, const Text& address) override {
    first_.PageQueued(record, address);
    second_.PageQueued(record, address);
  }
  void HomeLinksRecorded(int last_position) override {
    first_.HomeLinksRecorded(last_position);
    second_.HomeLinksRecorded(last_position);
  }
  void PageDone(const PageRecord& record) override {
    first_.PageDone(record);
    second_.PageDone(record);
  }
  void PageListed(const Text& address, std::uint64_t id) override {
    first_.PageListed(address, id);
    second_.PageListed(address, id);
  }
  void HomePageRead(const Text& address, const FetchFacts& facts, bool body_empty) override {
    first_.HomePageRead(address, facts, body_empty);
    second_.HomePageRead(address, facts, body_empty);
  }
  void CrawlIdle() override {
    first_.CrawlIdle();
    second_.CrawlIdle();
  }

 private:
  CrawlObserver& first_;
  CrawlObserver& second_;
};

}  // namespace tovren
