/*
 * Keeps at most one open CrawlStore, for one site root, and while a run is recorded one shared
 * StoreRecorder that receives every CrawlMemory call. The window thread calls Open, then CanResume
 * when needed, then BeginRun, and later Freeze and EndRun. Crawl threads reach the recorder only
 * through Current, which copies the shared pointer under mutex_, so a recorder taken away by
 * EndRun lives on until calls already holding it return. A plan loaded by CanResume gives BeginRun
 * its row sequence and TakeResumePoint its point, and is otherwise dropped.
 */
#include "window/crawl_store_slot.h"

#include <QStandardPaths>
#include <QString>

#include <system_error>
#include <utility>

namespace tovren {

// The folder is only named here; Open creates it when it is missing.
std::filesystem::path CrawlStoreFolder() {
  const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
  return std::filesystem::path(data.toStdString()) / "crawls";
}

CrawlStoreSlot::CrawlStoreSlot(std::filesystem::path folder) : folder_(std::move(folder)) {}

// Freeze comes first so that crawl calls still arriving record nothing; EndRun(false) then marks
// any open run as stopped, never as finished.
CrawlStoreSlot::~CrawlStoreSlot() {
  Freeze();
  EndRun(false);
}

// Reopening the same site keeps the store and its recorded run. Switching sites ends the old run
// as stopped and closes its store before the new file is opened, so a failed open leaves no store
// and an empty site root. Errors from creating the folder are ignored here.
std::string CrawlStoreSlot::Open(const Text& site_root) {
  if (store_ && site_root_ == site_root) return {};
  EndRun(false);
  store_.reset();
  site_root_.clear();
  std::error_code ignored;
  std::filesystem::create_directories(folder_, ignored);
  StoreOpening opened = CrawlStore::Open(folder_ / StoreFileName(site_root), site_root);
  if (!opened.store) return opened.message;
  store_ = std::move(opened.store);
  site_root_ = site_root;
  return {};
}

// This returns false while a run is recorded (run_ nonzero) or when the last run finished. The
// plan is loaded outside the lock and stored even when empty, so a failed load clears an earlier
// plan.
bool CrawlStoreSlot::CanResume() {
  if (!store_ || run_ != 0) return false;
  const std::optional<StoredRun> last = store_->LastRun();
  if (!last || (last->state != RunState::kStopped && last->state != RunState::kKilled)) {
    return false;
  }
  std::optional<ResumePlan> plan = LoadResumePlan(*store_, *last, kPrefetchBudgetBytes);
  const bool can = plan.has_value();
  std::scoped_lock lock(mutex_);
  plan_ = std::move(plan);
  return can;
}

std::string CrawlStoreSlot::BeginRun(Scope& scope, bool& complete, const std::string& options,
                                     bool resume) {
  EndRun(false);
  if (!store_) return "no store";
  std::int64_t run = 0;
  std::int64_t next_row_seq = 1;
  bool continues = false;
  {
    std::scoped_lock lock(mutex_);
    // Resuming needs both the request and a plan from CanResume. Without either, the plan is
    // dropped, so TakeResumePoint later gives nothing and rows start again at sequence 1.
    if (resume && plan_) {
      continues = true;
      next_row_seq = plan_->next_row_seq;
    } else {
      plan_.reset();
    }
  }
  // The continued run's id, scope and reading mode are taken from the store's last run, the same
  // run CanResume checked.
  if (continues) {
    const std::optional<StoredRun> last = store_->LastRun();
    run = last->id;
    scope = last->scope;
    complete = last->Complete();
    const std::string error = store_->ContinueRun(run);
    if (!error.empty()) return error;
  } else {
    const std::string error = store_->BeginRun(scope, options, &run);
    if (!error.empty()) return error;
  }
  run_ = run;
  auto recorder = std::make_shared<StoreRecorder>(*store_, run, next_row_seq);
  // The recorder is published under the lock last, after run_ is set. The listing to compare with
  // comes from LastFinishedListing for this run.
  ListedBefore before = store_->LastFinishedListing(run);
  std::scoped_lock lock(mutex_);
  recorder_ = std::move(recorder);
  compares_ = true;
  before_ = std::move(before);
  return {};
}

void CrawlStoreSlot::Freeze() {
  if (const std::shared_ptr<StoreRecorder> recorder = Current()) recorder->Freeze();
}

std::string CrawlStoreSlot::EndRun(bool finished) {
  std::shared_ptr<StoreRecorder> recorder;
  {
    std::scoped_lock lock(mutex_);
    // The recorder is taken out under the lock first, so crawl threads find none from here on;
    // Finish then runs outside the lock.
    recorder = std::move(recorder_);
    recorder_.reset();
  }
  if (!recorder || run_ == 0) return {};
  std::string error = recorder->Finish();
  // A run counts as finished only when asked and when its pending writes committed. For example,
  // EndRun(true) whose Finish fails stores kStopped and returns Finish's error instead of the
  // store's.
  const bool complete = finished && error.empty();
  const std::string ended =
      store_->EndRun(run_, complete ? RunState::kFinished : RunState::kStopped);
  run_ = 0;
  {
    std::scoped_lock lock(mutex_);
    plan_.reset();
  }
  return error.empty() ? ended : error;
}

bool CrawlStoreSlot::Recording() const { return Current() != nullptr; }

std::string CrawlStoreSlot::failure() const {
  const std::shared_ptr<StoreRecorder> recorder = Current();
  return recorder ? recorder->failure() : std::string();
}

// The point is given once: the whole plan is dropped, so a second call returns nullopt.
std::optional<ResumePoint> CrawlStoreSlot::TakeResumePoint() {
  std::scoped_lock lock(mutex_);
  if (!plan_) return std::nullopt;
  std::optional<ResumePoint> point = std::move(plan_->point);
  plan_.reset();
  return point;
}

bool CrawlStoreSlot::Compares() const {
  std::scoped_lock lock(mutex_);
  return compares_;
}

// Ends any recorded run as stopped and clears the listing, so the report compares with nothing.
void CrawlStoreSlot::StopComparing() {
  EndRun(false);
  std::scoped_lock lock(mutex_);
  compares_ = false;
  before_ = ListedBefore{};
}

ListedBefore CrawlStoreSlot::before() const {
  std::scoped_lock lock(mutex_);
  return before_;
}

// Returning a copy of the pointer keeps the recorder alive past EndRun's reset for a caller still
// using it.
std::shared_ptr<StoreRecorder> CrawlStoreSlot::Current() const {
  std::scoped_lock lock(mutex_);
  return recorder_;
}

// ---- Handed on to the current run's recorder

std::optional<RememberedPage> CrawlStoreSlot::Recall(const Text& address, ReadingMode mode,
                                                     bool need_links, bool need_noindex) {
  // With no recorder, Recall remembers nothing and HistoryOf gives an empty history.
  const std::shared_ptr<StoreRecorder> r = Current();
  return r ? r->Recall(address, mode, need_links, need_noindex) : std::nullopt;
}

PageHistory CrawlStoreSlot::HistoryOf(const FetchResult& page,
                                      const std::optional<RememberedPage>& before) {
  const std::shared_ptr<StoreRecorder> r = Current();
  return r ? r->HistoryOf(page, before) : PageHistory{};
}

void CrawlStoreSlot::PageRead(const Text& address, const FetchResult& page,
                              const PageTaken& taken, const PageHistory& history) {
  if (const std::shared_ptr<StoreRecorder> r = Current()) r->PageRead(address, page, taken, history);
}

void CrawlStoreSlot::PageKept(const Text& address, const RememberedPage& kept, bool links_used) {
  if (const std::shared_ptr<StoreRecorder> r = Current()) r->PageKept(address, kept, links_used);
}

void CrawlStoreSlot::AddressRecorded(const Text& address, const Text& found_on, int position) {
  if (const std::shared_ptr<StoreRecorder> r = Current()) r->AddressRecorded(address, found_on, position);
}

void CrawlStoreSlot::PageFetched(const Text& address, const FetchFacts& facts) {
  if (const std::shared_ptr<StoreRecorder> r = Current()) r->PageFetched(address, facts);
}

void CrawlStoreSlot::PageJudged(const Text& address, PageVerdict verdict, const Text& title) {
  if (const std::shared_ptr<StoreRecorder> r = Current()) r->PageJudged(address, verdict, title);
}

void CrawlStoreSlot::PageQueued(const PageRecord& record, const Text& address) {
  if (const std::shared_ptr<StoreRecorder> r = Current()) r->PageQueued(record, address);
}

void CrawlStoreSlot::HomeLinksRecorded(int last_position) {
  if (const std::shared_ptr<StoreRecorder> r = Current()) r->HomeLinksRecorded(last_position);
}

void CrawlStoreSlot::PageDone(const PageRecord& record) {
  if (const std::shared_ptr<StoreRecorder> r = Current()) r->PageDone(record);
}

void CrawlStoreSlot::PageListed(const Text& address, std::uint64_t id) {
  if (const std::shared_ptr<StoreRecorder> r = Current()) r->PageListed(address, id);
}

}  // namespace tovren
