// StoreRecorder: the crawl store's side of one running crawl. As the crawl's CrawlMemory it
// answers Recall from the store and gathers what the crawl does — pages read, addresses
// recorded, verdicts, rows, pages queued and done — into batches that its own thread commits,
// one transaction each, every second or as soon as 500 pages wait. Crawl threads wait for a
// commit only when the store falls behind by kBacklogPages pages, which bounds the memory the
// waiting steps take. A batch holds the steps in the order they came, so the store always
// holds what the crawl did up to some moment, which is what continuing an interrupted run
// needs.
//
// When a commit fails (a full disk, an I/O error) nothing more is recorded: failure() tells
// why, and the store keeps the batches committed before. Thread-safe; Freeze, Finish and
// failure belong to the thread that owns the recorder.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "crawler/crawl_memory.h"
#include "store/crawl_store.h"
#include "store/store_batch.h"

namespace tovren {

class StoreRecorder final : public CrawlMemory {
 public:
  // Pages that make a batch worth committing before its second is over.
  static constexpr int kBatchPages = 500;
  // Pages that may wait for the store while a commit is under way; past them a crawl thread
  // that judges a page waits until the batch is taken.
  static constexpr int kBacklogPages = 4 * kBatchPages;

  // Records run `run` of `store` (both must outlive the recorder). Rows get order numbers
  // from `next_row_seq` on (after those of the earlier process, for a continued run).
  StoreRecorder(CrawlStore& store, std::int64_t run, std::int64_t next_row_seq = 1);
  // Finish().
  ~StoreRecorder() override;
  StoreRecorder(const StoreRecorder&) = delete;
  StoreRecorder& operator=(const StoreRecorder&) = delete;

  // From now on nothing the crawl does is recorded: the steps of a crawl being stopped (its
  // fetches aborted, its waiting pages dropped) tell nothing about its pages. What came
  // before is still committed.
  void Freeze();
  // Commits what waits and ends the committing thread. Returns failure().
  std::string Finish();
  // "" or why a commit failed (the first failure).
  std::string failure() const;
  bool Failed() const;

  // CrawlMemory
  std::optional<RememberedPage> Recall(const Text& address, ReadingMode mode, bool need_links,
                                       bool need_noindex) override;
  PageHistory HistoryOf(const FetchResult& page,
                        const std::optional<RememberedPage>& before) override;
  void PageRead(const Text& address, const FetchResult& page, const PageTaken& taken,
                const PageHistory& history) override;
  void PageKept(const Text& address, const RememberedPage& kept, bool links_used) override;
  void RunStopping() override { Freeze(); }

  // CrawlObserver
  bool WantsLinkSeen() const override { return false; }
  void AddressRecorded(const Text& address, const Text& found_on, int position) override;
  void PageFetched(const Text& address, const FetchFacts& facts) override;
  void PageJudged(const Text& address, PageVerdict verdict, const Text& title) override;
  void PageQueued(const PageRecord& record, const Text& address) override;
  void HomeLinksRecorded(int last_position) override;
  void PageDone(const PageRecord& record) override;
  void PageListed(const Text& address, std::uint64_t id) override;

 private:
  void CommitLoop();
  // Counts a page towards the next commit; wakes the committer when the batch is full, and
  // waits while the store is kBacklogPages behind.
  void CountPageLocked(std::unique_lock<std::mutex>& lock);

  CrawlStore& store_;
  const std::int64_t run_;
  const bool recalls_;  // the store held answers when the recorder began
  mutable std::mutex mutex_;
  std::condition_variable wake_;             // waits on mutex_: the committer
  std::condition_variable taken_;            // waits on mutex_: crawl threads, for the batch
  StoreBatch batch_;                          // guarded by mutex_
  std::int64_t next_row_seq_;                 // guarded by mutex_
  bool frozen_ = false;                       // guarded by mutex_
  bool finishing_ = false;                    // guarded by mutex_
  std::string failure_;                       // guarded by mutex_
  std::thread committer_;                     // started last
};

}  // namespace tovren
