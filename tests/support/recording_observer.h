// RecordingObserver: a crawl observer for the tests that keeps what it hears: the addresses
// recorded, the facts of every fetch, the verdicts, the home page, the pages queued and done,
// and how often the crawl became idle. Thread-safe: read its fields under `mutex`.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <vector>

#include "crawler/crawl_observer.h"

namespace tovren::testing {

// Records what a crawl tells its observer.
class RecordingObserver : public CrawlObserver {
 public:
  struct Judged {
    Text address;
    PageVerdict verdict;
  };
  void AddressRecorded(const Text& address, const Text& found_on, int position) override {
    std::scoped_lock lock(mutex);
    recorded.push_back({address, found_on, position});
  }
  void PageFetched(const Text& address, const FetchFacts& facts) override {
    std::scoped_lock lock(mutex);
    fetched[address] = facts;
  }
  void PageJudged(const Text& address, PageVerdict verdict, const Text&) override {
    std::scoped_lock lock(mutex);
    judged[address] = verdict;
  }
  void HomePageRead(const Text& address, const FetchFacts& facts, bool body_empty) override {
    std::scoped_lock lock(mutex);
    home = {address, facts, body_empty};
  }
  void CrawlIdle() override { ++idle; }
  void PageQueued(const PageRecord& record, const Text& address) override {
    std::scoped_lock lock(mutex);
    queued.push_back({record, address});
  }
  void PageDone(const PageRecord& record) override {
    std::scoped_lock lock(mutex);
    done.push_back(record.entry);
  }

  struct Queued {
    PageRecord record;
    Text address;
  };
  std::vector<Queued> queued;  // guarded by mutex
  std::vector<int> done;       // guarded by mutex: entries

  struct Record {
    Text address;
    Text found_on;
    int position;
    bool operator==(const Record&) const = default;
  };
  struct Home {
    Text address;
    FetchFacts facts;
    bool body_empty = false;
  };
  std::mutex mutex;
  std::vector<Record> recorded;
  std::map<Text, FetchFacts> fetched;
  std::map<Text, PageVerdict> judged;
  Home home;
  std::atomic<int> idle{0};
};

}  // namespace tovren::testing
