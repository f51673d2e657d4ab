// CrawlState: the one owner of a crawl's data. It holds the listed pages (the rows behind
// UrlList and TitleList), VisitedList, the site texts, StopFlag, the runs (current and last),
// the closed flag, the run's four CrawlLocks, its page count and the limit that stopped it,
// behind one private mutex. The crawl changes
// them only through the named steps below; each step that belongs to a run checks, inside,
// that its run is still current, so that a task of an earlier run never touches a later one.
//
// Window calls. A step that lets its caller make a window call while the run is current counts
// that call (Begin...); the caller ends it with EndWindowCall once the call returned. BeginRun
// waits until every counted call has ended, so a new run clears the table only after the last
// row of an earlier run is in. No step ever calls the window itself, and none holds the mutex
// while waiting for anything but that count (or, in WaitWhileCurrent, a change of run).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "crawler/crawl_locks.h"
#include "crawler/link_form.h"
#include "crawler/listed_page.h"
#include "crawler/page_reading.h"
#include "crawler/prefetched_links.h"
#include "crawler/site_gate.h"
#include "crawler/visited_index.h"
#include "text/text_list.h"
#include "text/text_store.h"

namespace tovren {

// The handles of one run's four CrawlLocks (0: none).
struct RunLocks {
  int SecondLevelLockA = 0;
  int SecondLevelLockB = 0;
  int DeepLockA = 0;
  int DeepLockB = 0;
};

// The limit that stopped a run.
enum class RunLimit {
  kNone,
  kPages,   // its page limit: as many pages read as it may read
  kMemory,  // its memory budget: the address store and the queues outgrew it
};

class CrawlState {
 public:
  CrawlState() = default;
  CrawlState(const CrawlState&) = delete;
  CrawlState& operator=(const CrawlState&) = delete;

  // ---- Runs and the stop flag
  // A new run, current at once (StartCommand); 0 after Close.
  std::uint64_t NewRun();
  bool IsCurrent(std::uint64_t run) const { return current_run_.load() == run; }
  // Whether `run` must stop at a checkpoint: StopFlag is set or `run` is no longer current.
  bool Stopping(std::uint64_t run) const {
    return stop_flag_.load() == 1 || current_run_.load() != run;
  }
  void RequestStop() { stop_flag_ = 1; }
  bool StopRequested() const { return stop_flag_.load() == 1; }
  // StopFlag back to 0 for `run`, when it is current. Returns whether it was.
  bool ClearStop(std::uint64_t run);
  // The first steps of 按钮_停止: retires the run's locks, empties VisitedList, and makes no
  // run current, so that nothing of the stopped run (no row, no status text, no message)
  // reaches the window any more and its fetches end at once (the command sets StopFlag after
  // its window calls).
  void RetireRun();
  // Window close: retires the locks, empties VisitedList, sets StopFlag, and makes no run
  // current; NewRun gives 0 from then on.
  void Close();
  bool Closed() const;
  // Waits until `until`, or less while `run` stops being current (停止, a new run, close).
  // Returns whether `run` is still current. Call it with no window call counted: BeginRun
  // waits for those.
  bool WaitWhileCurrent(std::uint64_t run, std::chrono::steady_clock::time_point until);

  // ---- Limits of a run
  // A page of `run` is about to be read: counts it. When `max_pages` (> 0; 0: no limit)
  // pages of the run have been counted already, the page is not counted and the run stops
  // as at a Stop's checkpoints (StopFlag) for its page limit. False when the page may not be
  // read: the limit, or `run` is not current.
  bool CountPage(std::uint64_t run, int max_pages);
  // Stops `run`, when it is current, as CountPage does at the page limit, for its memory
  // budget (unless a limit stopped it already).
  void StopForMemory(std::uint64_t run);
  // The limit that stopped the current (or last) run; kNone when none has.
  RunLimit LimitReached() const;
  // The memory the address store holds: VisitedList, PendingLinks, their indexes and the
  // rows (UrlList and TitleList).
  size_t StoreBytes() const;

  // ---- Window calls
  // Counts a window call of `run` when it is current; returns whether it is.
  bool BeginWindowCall(std::uint64_t run);
  void EndWindowCall();

  // ---- The steps of a run
  // The start of `run` (CrawlRun): empties VisitedList and the rows, then waits until the
  // window calls of earlier runs have ended. False when `run` is not current.
  bool BeginRun(std::uint64_t run);
  // Takes the site of `run`: SiteKey from `site_key`; SiteRoot from `typed_root`, or, when it
  // is null, the SiteRoot the previous run left; and the way the run reads its pages. Gives
  // the root and the site (an empty one when the root names none); nullopt when `run` is not
  // current.
  struct RunSite {
    Text root;
    Site site;
  };
  std::optional<RunSite> TakeSite(std::uint64_t run, const Text& site_key,
                                  const Text* typed_root, std::optional<Site> typed_site,
                                  ReadingMode mode = ReadingMode::kDefault);
  // How the current run reads its pages, as TakeSite set it. A task of an earlier run may see
  // a later run's mode; whatever it then reads, the run checks of its steps drop.
  ReadingMode Mode() const { return mode_.load(); }
  // Records the home page as VisitedList entry 1 and, with `listed`, lists it (its id is set).
  // Counts a window call (for its row). False when `run` is not current.
  bool RecordHome(std::uint64_t run, const Text& home, ListedPage* listed);
  // Appends the home page's links (`accepted` from its entry 2 on) to VisitedList, retires the
  // locks an earlier run left and creates the run's four. Gives the entry count and the new
  // locks; nullopt when `run` is not current.
  struct HomeLinks {
    int count = 0;
    RunLocks locks;
  };
  std::optional<HomeLinks> RecordHomeLinks(std::uint64_t run, const TextStore& accepted);
  // Continues a run of an earlier process as `run` (instead of RecordHome and
  // RecordHomeLinks): VisitedList becomes `entries`, the rows `rows` in their order (each
  // row's id is set), and the run's four locks are made as RecordHomeLinks makes them. Counts
  // a window call (for the rows). nullopt when `run` is not current.
  std::optional<RunLocks> RestoreRun(std::uint64_t run, const std::vector<Text>& entries,
                                     std::vector<ListedPage>& rows);
  // A worker's step 2: the address of VisitedList entry `entry` and the site, when `run` is
  // current, `lock` is live and the entry exists.
  bool ReadEntry(std::uint64_t run, int lock, int entry, Text* address, Site* site) const;
  // The start of a link visit: S (the VisitedList count) for its start text, with a window
  // call counted for that text. nullopt when `run` is not current.
  std::optional<int> BeginVisit(std::uint64_t run);
  // The visit's presence test and record as one step (see VisitRecord). Also gives the run's
  // deep locks for the worker the visit starts. nullopt when `run` is not current.
  struct VisitRecord {
    bool recorded = false;
    int count = 0;     // S: the VisitedList count at the test
    int position = 0;  // the new entry's place (S + 1) when recorded
    int deep_lock_a = 0;
    int deep_lock_b = 0;
    size_t store_bytes = 0;  // StoreBytes() after the step
  };
  std::optional<VisitRecord> RecordVisit(std::uint64_t run, std::string_view link);
  // VisitedList entry `position` (a known link), or PendingLinks entry `pending_position`.
  std::optional<Text> VisitedAt(std::uint64_t run, int position) const;
  std::optional<Text> PendingAt(std::uint64_t run, int pending_position) const;
  // The links a visit read for its deep worker: known ones as their VisitedList positions,
  // the others kept once each in PendingLinks (within its cap). False when `run` is not
  // current or a link does not fit (the worker then fetches the page itself).
  bool KeepLinks(std::uint64_t run, const std::vector<Text>& accepted, PrefetchedLinks& links);
  // Lists `page` (its id is set) with a window call counted for its row. False when `run` is
  // not current.
  bool List(std::uint64_t run, ListedPage& page);

  // ---- The rows (UrlList and TitleList), for the commands and the writers
  // A consistent copy of the rows and SiteRoot.
  ListedSite Rows() const;
  // For a crawl that is over: moves the rows out (leaving none), copies SiteRoot, and frees
  // VisitedList and PendingLinks.
  ListedSite TakeRows();
  // Removes the row with id `id`. Returns whether it was there.
  bool RemoveRow(std::uint64_t id);
  // Runs `edit` on the rows as one step under the lock (the duplicate removal). `edit` must
  // not call the window or this object.
  void EditRows(const std::function<void(std::vector<ListedPage>&)>& edit);
  // Appends a row outside any run (the list tools' tests and a loaded list).
  std::uint64_t AppendRow(const Text& address, const Text& title);

  // ---- Reading for tests and the window
  TextList VisitedEntries() const;
  int VisitedCount() const;
  Text SiteRoot() const;
  Text SiteKey() const;
  CrawlLocks& locks() { return locks_; }
  // Whether the state's lock is free at this moment: tried, never waited for. For checks that
  // no window call is made under it; call it from a thread that does not hold the lock.
  bool LockIsFree() const;
  int LiveLockCount() const { return locks_.LiveCount(); }

 private:
  void ClearVisitedLocked();
  void AppendVisitedLocked(std::string_view address);
  std::uint64_t ListLocked(ListedPage& page);
  size_t StoreBytesLocked() const;
  void ClearRowsLocked();
  void RetireLocked(std::initializer_list<int> handles);
  // Retires the locks an earlier run left and creates the four of a new one.
  void RenewLocksLocked();
  int PendLinkLocked(std::string_view address);

  mutable std::mutex mutex_;
  std::condition_variable window_calls_done_;  // waits on mutex_
  CrawlLocks locks_;

  std::vector<ListedPage> rows_;    // guarded by mutex_: UrlList and TitleList, in list order
  size_t row_text_bytes_ = 0;       // guarded by mutex_: the texts of rows_ beyond the rows
  std::uint64_t next_id_ = 1;       // guarded by mutex_
  // guarded by mutex_. Change it only through the *VisitedLocked members, which keep
  // visited_ in step. Its texts lie in large blocks (it holds every address of a crawl).
  TextStore visited_list_;
  VisitedIndex visited_{visited_list_};  // guarded by mutex_: by case-folded form
  // guarded by mutex_: addresses that link visits read for the deep workers that were not in
  // VisitedList then, each once, for the run (see crawler/prefetched_links.h).
  TextStore pending_links_;
  VisitedIndex pending_index_{pending_links_, VisitedIndex::Match::kExact};
  Text site_root_;                 // guarded by mutex_
  Text site_key_;                  // guarded by mutex_
  Site site_;                      // guarded by mutex_
  RunLocks run_locks_;             // guarded by mutex_
  std::uint64_t last_run_ = 0;     // guarded by mutex_
  bool closed_ = false;            // guarded by mutex_
  int window_calls_ = 0;           // guarded by mutex_
  int pages_counted_ = 0;                      // guarded by mutex_: by CountPage, this run
  RunLimit limit_reached_ = RunLimit::kNone;   // guarded by mutex_
  std::condition_variable run_changed_;        // waits on mutex_: current_run_ changed
  std::atomic<std::uint64_t> current_run_{0};  // written under mutex_
  std::atomic<int> stop_flag_{0};              // StopFlag, read afresh at every test
  std::atomic<ReadingMode> mode_{ReadingMode::kDefault};  // written under mutex_
};

}  // namespace tovren
