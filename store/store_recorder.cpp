#include "store/store_recorder.h"

#include <chrono>
#include <ctime>
#include <utility>

#include "crawler/page_verdict.h"
#include "store/text_fingerprint.h"

namespace tovren {
namespace {

constexpr std::chrono::seconds kCommitEvery{1};

std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

}  // namespace

StoreRecorder::StoreRecorder(CrawlStore& store, std::int64_t run, std::int64_t next_row_seq)
    : store_(store),
      run_(run),
      recalls_(store.HasAnswers()),
      next_row_seq_(next_row_seq),
      committer_([this] { CommitLoop(); }) {}

StoreRecorder::~StoreRecorder() { Finish(); }

void StoreRecorder::Freeze() {
  {
    std::scoped_lock lock(mutex_);
    frozen_ = true;
  }
  taken_.notify_all();
}

std::string StoreRecorder::Finish() {
  {
    std::scoped_lock lock(mutex_);
    finishing_ = true;
  }
  wake_.notify_all();
  taken_.notify_all();
  if (committer_.joinable()) committer_.join();
  return failure();
}

std::string StoreRecorder::failure() const {
  std::scoped_lock lock(mutex_);
  return failure_;
}

bool StoreRecorder::Failed() const { return !failure().empty(); }

void StoreRecorder::CommitLoop() {
  std::unique_lock lock(mutex_);
  auto last = std::chrono::steady_clock::now();
  for (;;) {
    wake_.wait_until(lock, last + kCommitEvery,
                     [this] { return finishing_ || batch_.pages >= kBatchPages; });
    last = std::chrono::steady_clock::now();
    const bool finishing = finishing_;
    StoreBatch batch = std::exchange(batch_, StoreBatch{});
    taken_.notify_all();
    if (!batch.empty() && failure_.empty()) {
      // The crawl goes on adding to the next batch meanwhile.
      lock.unlock();
      std::string error = store_.Commit(run_, batch);
      lock.lock();
      if (!error.empty()) {
        failure_ = std::move(error);
        frozen_ = true;
        batch_ = StoreBatch{};
      }
    }
    if (finishing) return;
  }
}

void StoreRecorder::CountPageLocked(std::unique_lock<std::mutex>& lock) {
  if (++batch_.pages >= kBatchPages) wake_.notify_all();
  taken_.wait(lock, [this] { return batch_.pages < kBacklogPages || frozen_ || finishing_; });
}

// ---- CrawlMemory

std::optional<RememberedPage> StoreRecorder::Recall(const Text& address, ReadingMode mode,
                                                    bool need_links, bool need_noindex) {
  // A store that held no answer when the run began has nothing to stand for a page with,
  // but a second read of a page in the same run, which is rare (a worker whose links did not
  // fit its budget): its lookups are spared.
  if (!recalls_) return std::nullopt;
  std::optional<StoredPage> stored = store_.Lookup(address, need_links);
  if (!stored) return std::nullopt;
  RememberedPage page;
  page.first_seen = stored->first_seen;
  page.status = stored->status;
  page.title = std::move(stored->title);
  page.canonical = std::move(stored->canonical);
  page.fingerprint = stored->answered ? stored->fingerprint : 0;
  page.changed = stored->changed;
  page.validators = std::move(stored->validators);
  page.noindex = stored->noindex;
  if (stored->links) page.links = std::move(*stored->links);
  // The title and the links a page gives depend on how it is read.
  page.usable = stored->answered && page.status >= 200 && page.status <= 299 &&
                !page.validators.empty() && stored->reading == static_cast<int>(mode) &&
                (!need_links || stored->links.has_value()) &&
                (!need_noindex || page.noindex.has_value());
  return page;
}

PageHistory StoreRecorder::HistoryOf(const FetchResult& page,
                                     const std::optional<RememberedPage>& before) {
  PageHistory history{TextFingerprint(page.body), Now()};
  if (!before) return history;
  // A page recorded before but never read whole is new since it was first seen.
  if (before->fingerprint == 0) {
    history.changed = before->first_seen;
  } else if (before->fingerprint == history.fingerprint) {
    history.changed = before->changed;
  }
  return history;
}

void StoreRecorder::PageRead(const Text& address, const FetchResult& page, const PageTaken& taken,
                             const PageHistory& history) {
  PageAnswerRecord answer;
  answer.at = Now();
  answer.status = page.status;
  answer.reading = static_cast<int>(taken.mode);
  answer.title = taken.title;
  answer.canonical = taken.canonical;
  answer.fingerprint = history.fingerprint;
  // Only the validators of a good HTML page may stand for it later: a 304 says nothing of
  // what a page is.
  if (page.status >= 200 && page.status <= 299 && !IsBlankBody(page.body) &&
      BodyHoldsLinks(page)) {
    const PageValidators validators = ValidatorsOf(page.headers);
    answer.etag = validators.etag;
    answer.last_modified = validators.last_modified;
  }
  answer.noindex = taken.noindex;
  const std::vector<Text>* links = taken.links;
  // Joined here, on the crawl's thread: one block instead of a text per link while it waits.
  if (links != nullptr) answer.links = JoinLinks(*links, store_.site_root());
  std::unique_lock lock(mutex_);
  if (frozen_) return;
  batch_.answers[address] = std::move(answer);
  RunEntryRecord& entry = batch_.Entry(address);
  entry.fingerprint = history.fingerprint;
  entry.links_kept = entry.links_kept || links != nullptr;
  CountPageLocked(lock);
}

void StoreRecorder::PageKept(const Text& address, const RememberedPage& kept, bool links_used) {
  std::unique_lock lock(mutex_);
  if (frozen_) return;
  PageAnswerRecord answer;
  answer.at = Now();
  answer.kept = true;
  batch_.answers.try_emplace(address, std::move(answer));
  RunEntryRecord& entry = batch_.Entry(address);
  entry.fingerprint = kept.fingerprint;
  entry.links_kept = entry.links_kept || links_used;
  CountPageLocked(lock);
}

// ---- CrawlObserver

void StoreRecorder::AddressRecorded(const Text& address, const Text& found_on, int position) {
  std::scoped_lock lock(mutex_);
  if (frozen_) return;
  RunEntryRecord& entry = batch_.Entry(address);
  // A link of the home page counts as a visit's until HomeLinksRecorded says otherwise.
  entry.recorded = RunEntryRecord::Recorded{
      position, found_on, found_on.empty() ? EntryHow::kHome : EntryHow::kVisit, 0};
}

void StoreRecorder::PageFetched(const Text& address, const FetchFacts& facts) {
  std::scoped_lock lock(mutex_);
  if (frozen_) return;
  batch_.Entry(address).fetched = facts;
}

void StoreRecorder::PageJudged(const Text& address, PageVerdict verdict, const Text& title) {
  std::unique_lock lock(mutex_);
  if (frozen_) return;
  RunEntryRecord& entry = batch_.Entry(address);
  entry.judged = RunEntryRecord::Judged{verdict, title};
  if (verdict != PageVerdict::kListed) entry.listed.reset();
  CountPageLocked(lock);
}

void StoreRecorder::PageQueued(const PageRecord& record, const Text& address) {
  std::scoped_lock lock(mutex_);
  if (frozen_) return;
  RunEntryRecord& entry = batch_.Entry(address);
  entry.queued = true;
  entry.depth = record.depth;
}

void StoreRecorder::HomeLinksRecorded(int last_position) {
  std::scoped_lock lock(mutex_);
  if (frozen_) return;
  batch_.home_links = last_position;
}

void StoreRecorder::PageDone(const PageRecord& record) {
  std::scoped_lock lock(mutex_);
  if (frozen_) return;
  // By its place: the address would have to be kept for every page waiting in the queues.
  batch_.done.push_back(record.entry);
}

void StoreRecorder::PageListed(const Text& address, std::uint64_t /*id*/) {
  std::scoped_lock lock(mutex_);
  if (frozen_) return;
  batch_.Entry(address).listed = RunEntryRecord::Listed{next_row_seq_++};
}

}  // namespace tovren
