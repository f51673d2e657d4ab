#include "crawler/crawl_state.h"

#include <algorithm>
#include <utility>

namespace tovren {
namespace {

// The heap memory of a text beyond the string object itself (short texts have none).
size_t HeapBytes(const Text& text) {
  return text.capacity() > Text().capacity() ? text.capacity() + 1 : 0;
}

size_t RowTextBytes(const ListedPage& row) {
  return HeapBytes(row.address) + HeapBytes(row.title);
}

}  // namespace

// ---- Runs and the stop flag

std::uint64_t CrawlState::NewRun() {
  std::scoped_lock lock(mutex_);
  if (closed_) return 0;
  const std::uint64_t run = ++last_run_;
  current_run_ = run;
  run_changed_.notify_all();
  return run;
}

bool CrawlState::ClearStop(std::uint64_t run) {
  std::scoped_lock lock(mutex_);
  if (current_run_.load() != run) return false;
  stop_flag_ = 0;
  return true;
}

void CrawlState::RetireRun() {
  std::scoped_lock lock(mutex_);
  const RunLocks& l = run_locks_;
  RetireLocked({l.DeepLockB, l.SecondLevelLockB, l.SecondLevelLockA, l.DeepLockA});
  ClearVisitedLocked();
  if (!closed_) current_run_ = ++last_run_;
  run_changed_.notify_all();
}

void CrawlState::Close() {
  {
    std::scoped_lock lock(mutex_);
    const RunLocks& l = run_locks_;
    RetireLocked({l.SecondLevelLockB, l.SecondLevelLockA, l.DeepLockA, l.DeepLockB});
    ClearVisitedLocked();
    closed_ = true;
    // No run is current any more: every task still queued or running ends at its next check.
    current_run_ = ++last_run_;
    run_changed_.notify_all();
  }
  stop_flag_ = 1;
}

bool CrawlState::Closed() const {
  std::scoped_lock lock(mutex_);
  return closed_;
}

bool CrawlState::WaitWhileCurrent(std::uint64_t run,
                                  std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mutex_);
  run_changed_.wait_until(lock, until, [&] { return current_run_.load() != run; });
  return current_run_.load() == run;
}

// ---- Limits of a run

bool CrawlState::CountPage(std::uint64_t run, int max_pages) {
  std::scoped_lock lock(mutex_);
  if (current_run_.load() != run) return false;
  if (max_pages > 0 && pages_counted_ >= max_pages) {
    if (limit_reached_ == RunLimit::kNone) limit_reached_ = RunLimit::kPages;
    stop_flag_ = 1;
    return false;
  }
  ++pages_counted_;
  return true;
}

void CrawlState::StopForMemory(std::uint64_t run) {
  std::scoped_lock lock(mutex_);
  if (current_run_.load() != run) return;
  if (limit_reached_ == RunLimit::kNone) limit_reached_ = RunLimit::kMemory;
  stop_flag_ = 1;
}

RunLimit CrawlState::LimitReached() const {
  std::scoped_lock lock(mutex_);
  return limit_reached_;
}

size_t CrawlState::StoreBytes() const {
  std::scoped_lock lock(mutex_);
  return StoreBytesLocked();
}

// ---- Window calls

bool CrawlState::BeginWindowCall(std::uint64_t run) {
  std::scoped_lock lock(mutex_);
  if (current_run_.load() != run) return false;
  ++window_calls_;
  return true;
}

void CrawlState::EndWindowCall() {
  std::scoped_lock lock(mutex_);
  if (--window_calls_ == 0) window_calls_done_.notify_all();
}

// ---- The steps of a run

bool CrawlState::BeginRun(std::uint64_t run) {
  std::unique_lock lock(mutex_);
  if (current_run_.load() != run) return false;
  ClearVisitedLocked();
  ClearRowsLocked();
  pages_counted_ = 0;
  limit_reached_ = RunLimit::kNone;
  // Window calls of an earlier run's tasks that got past their run check are still going on;
  // the table is cleared only after the last of them, so none of their rows survives.
  window_calls_done_.wait(lock, [this] { return window_calls_ == 0; });
  return current_run_.load() == run;
}

std::optional<CrawlState::RunSite> CrawlState::TakeSite(std::uint64_t run, const Text& site_key,
                                                        const Text* typed_root,
                                                        std::optional<Site> typed_site,
                                                        ReadingMode mode) {
  std::scoped_lock lock(mutex_);
  if (current_run_.load() != run) return std::nullopt;
  site_key_ = site_key;
  mode_ = mode;
  if (typed_root != nullptr) {
    site_root_ = *typed_root;
  } else {
    // An empty address keeps the SiteRoot that the previous run left.
    typed_site = SiteOfRoot(site_root_);
  }
  // With no site at all (an empty address and no earlier one) nothing is on it.
  site_ = typed_site.value_or(Site{});
  return RunSite{site_root_, site_};
}

bool CrawlState::RecordHome(std::uint64_t run, const Text& home, ListedPage* listed) {
  std::scoped_lock lock(mutex_);
  if (current_run_.load() != run) return false;
  AppendVisitedLocked(home);
  if (listed != nullptr) ListLocked(*listed);
  ++window_calls_;
  return true;
}

std::optional<CrawlState::HomeLinks> CrawlState::RecordHomeLinks(std::uint64_t run,
                                                                 const TextStore& accepted) {
  std::scoped_lock lock(mutex_);
  if (current_run_.load() != run) return std::nullopt;
  // VisitedList holds the home page alone here, as `accepted` does before its links.
  for (int i = 2; i <= accepted.Count(); ++i) AppendVisitedLocked(accepted.Get(i));
  RenewLocksLocked();
  return HomeLinks{visited_list_.Count(), run_locks_};
}

std::optional<RunLocks> CrawlState::RestoreRun(std::uint64_t run, const std::vector<Text>& entries,
                                               std::vector<ListedPage>& rows) {
  std::scoped_lock lock(mutex_);
  if (current_run_.load() != run) return std::nullopt;
  ClearVisitedLocked();
  for (const Text& address : entries) AppendVisitedLocked(address);
  for (ListedPage& row : rows) ListLocked(row);
  RenewLocksLocked();
  ++window_calls_;
  return run_locks_;
}

bool CrawlState::ReadEntry(std::uint64_t run, int lock_handle, int entry, Text* address,
                           Site* site) const {
  std::scoped_lock lock(mutex_);
  if (current_run_.load() != run || !locks_.IsLive(lock_handle)) return false;
  if (entry < 1 || entry > visited_list_.Count()) return false;
  *address = Text(visited_list_.Get(entry));
  *site = site_;
  return true;
}

std::optional<int> CrawlState::BeginVisit(std::uint64_t run) {
  std::scoped_lock lock(mutex_);
  if (current_run_.load() != run) return std::nullopt;
  ++window_calls_;
  return visited_list_.Count();
}

std::optional<CrawlState::VisitRecord> CrawlState::RecordVisit(std::uint64_t run,
                                                              std::string_view link) {
  std::scoped_lock lock(mutex_);
  if (current_run_.load() != run) return std::nullopt;
  VisitRecord record;
  record.deep_lock_a = run_locks_.DeepLockA;
  record.deep_lock_b = run_locks_.DeepLockB;
  record.count = visited_list_.Count();
  // A linear scan would meet the stop test after comparing entry 1 and before reaching
  // entry S; with a single entry it never meets it.
  if (record.count == 0 || visited_.Contains(link)) return record;
  if (stop_flag_.load() == 1 && record.count >= 2) return record;
  AppendVisitedLocked(link);
  record.recorded = true;
  record.position = visited_list_.Count();
  record.store_bytes = StoreBytesLocked();
  return record;
}

std::optional<Text> CrawlState::VisitedAt(std::uint64_t run, int position) const {
  std::scoped_lock lock(mutex_);
  if (current_run_.load() != run || position < 1 || position > visited_list_.Count()) {
    return std::nullopt;
  }
  return Text(visited_list_.Get(position));
}

std::optional<Text> CrawlState::PendingAt(std::uint64_t run, int pending_position) const {
  std::scoped_lock lock(mutex_);
  if (current_run_.load() != run || pending_position < 1 ||
      pending_position > pending_links_.Count()) {
    return std::nullopt;
  }
  return Text(pending_links_.Get(pending_position));
}

bool CrawlState::KeepLinks(std::uint64_t run, const std::vector<Text>& accepted,
                           PrefetchedLinks& links) {
  // Links VisitedList holds already stay known for the rest of the run (entries are only
  // ever appended within a run), so their positions say all the worker needs; the others
  // are kept once each in PendingLinks.
  std::vector<int> positions;
  std::scoped_lock lock(mutex_);
  if (current_run_.load() != run) return false;
  visited_.FindMany(accepted, positions);
  for (size_t i = 0; i < accepted.size(); ++i) {
    const Text& address = accepted[i];
    const int known = positions[i];
    bool fits = false;
    if (known != 0) {
      fits = links.AddKnown(known);
    } else if (pending_links_.TextBytes() + address.size() <= kPendingLinksCap) {
      fits = links.AddPending(PendLinkLocked(address));
    }
    // Past the budget or the cap the deep worker fetches the page itself.
    if (!fits) return false;
  }
  return true;
}

bool CrawlState::List(std::uint64_t run, ListedPage& page) {
  std::scoped_lock lock(mutex_);
  if (current_run_.load() != run) return false;
  ListLocked(page);
  ++window_calls_;
  return true;
}

// ---- The rows

ListedSite CrawlState::Rows() const {
  std::scoped_lock lock(mutex_);
  return ListedSite{rows_, site_root_};
}

ListedSite CrawlState::TakeRows() {
  std::scoped_lock lock(mutex_);
  ListedSite site{std::move(rows_), site_root_};
  ClearRowsLocked();
  ClearVisitedLocked();
  return site;
}

bool CrawlState::RemoveRow(std::uint64_t id) {
  std::scoped_lock lock(mutex_);
  auto it = std::find_if(rows_.begin(), rows_.end(),
                         [id](const ListedPage& row) { return row.id == id; });
  if (it == rows_.end()) return false;
  row_text_bytes_ -= RowTextBytes(*it);
  rows_.erase(it);
  return true;
}

void CrawlState::EditRows(const std::function<void(std::vector<ListedPage>&)>& edit) {
  std::scoped_lock lock(mutex_);
  edit(rows_);
  row_text_bytes_ = 0;
  for (const ListedPage& row : rows_) row_text_bytes_ += RowTextBytes(row);
}

std::uint64_t CrawlState::AppendRow(const Text& address, const Text& title) {
  std::scoped_lock lock(mutex_);
  ListedPage page{address, title};
  return ListLocked(page);
}

// ---- Reading

TextList CrawlState::VisitedEntries() const {
  std::scoped_lock lock(mutex_);
  return visited_list_.ToList();
}

bool CrawlState::LockIsFree() const {
  if (!mutex_.try_lock()) return false;
  mutex_.unlock();
  return true;
}

int CrawlState::VisitedCount() const {
  std::scoped_lock lock(mutex_);
  return visited_list_.Count();
}

Text CrawlState::SiteRoot() const {
  std::scoped_lock lock(mutex_);
  return site_root_;
}

Text CrawlState::SiteKey() const {
  std::scoped_lock lock(mutex_);
  return site_key_;
}

// ---- Inside the lock

void CrawlState::ClearVisitedLocked() {
  visited_list_.Clear();
  visited_.Clear();
  pending_links_.Clear();
  pending_index_.Clear();
}

void CrawlState::AppendVisitedLocked(std::string_view address) {
  visited_list_.Append(address);
  visited_.Added();
}

std::uint64_t CrawlState::ListLocked(ListedPage& page) {
  page.id = next_id_++;
  rows_.push_back(page);
  row_text_bytes_ += RowTextBytes(rows_.back());
  return page.id;
}

size_t CrawlState::StoreBytesLocked() const {
  return visited_list_.MemoryBytes() + visited_.MemoryBytes() + pending_links_.MemoryBytes() +
         pending_index_.MemoryBytes() + rows_.capacity() * sizeof(ListedPage) + row_text_bytes_;
}

void CrawlState::ClearRowsLocked() {
  rows_.clear();
  row_text_bytes_ = 0;
}

void CrawlState::RetireLocked(std::initializer_list<int> handles) {
  for (int h : handles) locks_.DeleteLock(h);
}

void CrawlState::RenewLocksLocked() {
  // Locks of an earlier run that no Stop retired are retired here; its workers are gone or
  // end at their next run check, and a worker that holds one still leaves it.
  const RunLocks& old = run_locks_;
  RetireLocked({old.SecondLevelLockA, old.SecondLevelLockB, old.DeepLockA, old.DeepLockB});
  run_locks_.SecondLevelLockA = locks_.CreateLock();
  run_locks_.SecondLevelLockB = locks_.CreateLock();
  run_locks_.DeepLockA = locks_.CreateLock();
  run_locks_.DeepLockB = locks_.CreateLock();
}

int CrawlState::PendLinkLocked(std::string_view address) {
  const int known = pending_index_.Find(address);
  if (known != 0) return known;
  pending_links_.Append(address);
  pending_index_.Added();
  return pending_links_.Count();
}

}  // namespace tovren
