/*
 * Opens a crawl store for one site and ties a run to it. Open either continues the last unfinished
 * run from a loaded resume plan or begins a new run with the requested scope. A StoreRecorder then
 * writes the crawl into that run. ResumeSource hands the plan's point to the crawl once, and End
 * finishes the recorder before it marks the run. The destructor removes the recorder before the
 * store it writes to.
 */
#include "cli/headless_store.h"

#include <utility>

namespace tovren {
namespace {

// The links of the pages a continued run's workers read from the store instead of fetching
// them again: within the crawl's own prefetch budget.
constexpr size_t kResumeLinksBudget = kPrefetchBudgetBytes;

}  // namespace

HeadlessStore::Opened HeadlessStore::Open(const std::string& file, const Text& site_root,
                                          Scope scope, const std::string& options,
                                          bool resume) {
  StoreOpening opened = CrawlStore::Open(file, site_root);
  if (!opened.store) return Opened{nullptr, opened.message, {}};
  std::unique_ptr<HeadlessStore> self(new HeadlessStore());
  self->store_ = std::move(opened.store);
  self->scope_ = scope;
  std::string notice;
  if (resume) {
    const std::optional<StoredRun> last = self->store_->LastRun();
    // With no run, a finished one, or one still marked running, plan_ stays empty, so a new run
    // begins below.
    if (!last || last->state == RunState::kFinished || last->state == RunState::kRunning) {
      notice = "nothing to resume: the last crawl in " + file + " finished; starting a new one";
    } else {
      self->plan_ = LoadResumePlan(*self->store_, *last, kResumeLinksBudget);
      if (self->plan_) {
        // A continued run keeps its own id, scope, options text and complete mode; the caller's
        // `scope` and `options` are then unused.
        self->run_ = last->id;
        self->scope_ = last->scope;
        self->options_ = last->options;
        self->complete_ = last->Complete();
        const std::string error = self->store_->ContinueRun(self->run_);
        if (!error.empty()) return Opened{nullptr, "crawl store " + file + ": " + error, {}};
      } else {
        notice = "nothing to resume: the last crawl stopped before its home page was read; "
                 "starting a new one";
      }
    }
  }
  if (!self->plan_) {
    const std::string error = self->store_->BeginRun(self->scope_, options, &self->run_);
    if (!error.empty()) return Opened{nullptr, "crawl store " + file + ": " + error, {}};
  }
  // The last finished listing before this run, used later for the report's change column.
  self->before_ = self->store_->LastFinishedListing(self->run_);
  self->recorder_ = std::make_unique<StoreRecorder>(*self->store_, self->run_,
                                                    self->plan_ ? self->plan_->next_row_seq : 1);
  return Opened{std::move(self), {}, std::move(notice)};
}

HeadlessStore::~HeadlessStore() {
  // The recorder's thread goes before the store it writes to.
  recorder_.reset();
}

// Returns an empty function when nothing is continued. Only the first call moves the point out,
// whatever the address; later calls get nullopt. The lambda holds `this`, so this store must
// outlive it.
std::function<std::optional<ResumePoint>(const Text&)> HeadlessStore::ResumeSource() {
  if (!plan_) return {};
  return [this](const Text&) -> std::optional<ResumePoint> {
    if (resume_given_) return std::nullopt;
    resume_given_ = true;
    return std::move(plan_->point);
  };
}

std::string HeadlessStore::End(bool finished) {
  // The recorder's error takes precedence over EndRun's, and a failed last commit leaves the run
  // stopped.
  std::string error = recorder_->Finish();
  // A run whose last batch was lost stays unfinished: continued, it reads that batch again.
  const bool complete = finished && error.empty();
  const std::string ended = store_->EndRun(run_, complete ? RunState::kFinished : RunState::kStopped);
  if (error.empty()) error = ended;
  return error;
}

}  // namespace tovren
